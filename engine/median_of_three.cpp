/*
 * Takes a running median by min and max over two stored values, initially zero.
 */
#include "engine/median_of_three.h"

#include <algorithm>

namespace rvl {

float MedianOfThree::push(float x)
{
    result_ = std::max(std::min(x, newest_), std::min(std::max(x, newest_), older_));
    older_ = newest_;
    newest_ = x;
    return result_;
}

} // namespace rvl
