#pragma once
// Running median of the last three values, which lets one stray estimate pass unnoticed.

namespace rvl {

class MedianOfThree {
public:
    // Returns the median of x and the two values pushed before it.
    float push(float x);

    float result() const { return result_; }

private:
    float result_ = 0.0f;
    float newest_ = 0.0f;
    float older_ = 0.0f;
};

} // namespace rvl
