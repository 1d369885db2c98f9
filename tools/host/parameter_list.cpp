/*
 * Renders a controller's parameters as a plain text table. listParameters asks the controller for
 * each parameter's description, its current normalized value and the text for that value, and
 * passes the UTF-16 strings through toUtf8 before formatting them. toUtf8 in turn joins surrogate
 * pairs into code points and lets appendUtf8 encode them.
 */
#include "tools/host/parameter_list.h"

#include <cstdio>

namespace rvl::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kTitleColumn = 28; // the longest title, "Recorded percussion examples"

// Picks the shortest form for the code point: the lead byte carries the top bits and each
// following byte six more. U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string toUtf8(const TChar* text)
{
    std::string out;
    if (!text)
        return out;
    // String128 need not be terminated, so reading stops after its 128 units at the latest; a null
    // pointer gives an empty string.
    constexpr std::size_t kLength = sizeof(String128) / sizeof(TChar);
    for (std::size_t i = 0; i < kLength && text[i] != 0; ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        const bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < kLength && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps over
            // the low half, which would otherwise be encoded a second time.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string listParameters(IEditController& controller)
{
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%5s  %-*s  %s\n", "id", kTitleColumn, "title", "value");
    out += line;
    const int32 count = controller.getParameterCount();
    for (int32 index = 0; index < count; ++index) {
        ParameterInfo info{};
        if (controller.getParameterInfo(index, info) != kResultOk)
            continue;
        String128 text{};
        const ParamValue value = controller.getParamNormalized(info.id);
        // A parameter whose value has no text form stays in the list with a question mark.
        std::string shown = controller.getParamStringByValue(info.id, value, text) == kResultOk ? toUtf8(text) : "?";
        const std::string units = toUtf8(info.units);
        if (!units.empty())
            shown += " " + units;
        std::snprintf(line, sizeof line, "%5u  %-*s  %s\n", static_cast<unsigned>(info.id), kTitleColumn,
                      toUtf8(info.title).c_str(), shown.c_str());
        out += line;
    }
    return out;
}

} // namespace rvl::host
