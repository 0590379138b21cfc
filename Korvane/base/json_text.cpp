/*
 * Writes and reads JSON through jsoncpp. Reading is lenient: bad text ends in a false return and
 * an unusable member in 0, while numbers too large for int are clamped to its limits.
 */
#include "base/json_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

std::string json_compact(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, v) + "\n";
}

bool json_parse_object(const std::string& text, Json::Value& out) {
    // Cleared first, so each false return leaves it null; the parsed value is copied in only once
    // it is known to be an object.
    out = Json::Value();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    // jsoncpp reports some input, such as nesting that is too deep, by throwing and not by
    // returning false.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!parsed.isObject()) return false;
    out = parsed;
    return true;
}

int json_member_int(const Json::Value& object, const char* name) {
    // Looking up a name in a value that is neither an object nor null is an error in jsoncpp.
    if (!object.isObject()) return 0;
    const Json::Value& m = object[name];
    long long v = 0;
    if (m.isString()) {
        // atoi's reading (blanks, sign, digits), without its overflow behaviour.
        v = std::strtoll(m.asCString(), nullptr, 10);
    } else if (m.isInt64()) {
        v = m.asInt64();
    } else if (m.isUInt64()) {
        // Only values above the signed 64-bit range get here, so the maximum stands in for them
        // and is clamped below.
        v = std::numeric_limits<long long>::max();
    } else if (m.isDouble()) {
        double d = m.asDouble();
        if (!std::isfinite(d)) return 0;
        // Converting a double outside the range of long long is undefined, so the limits are
        // tested just inside 2^63. Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
        v = d >= 9.2e18    ? std::numeric_limits<long long>::max()
            : d <= -9.2e18 ? std::numeric_limits<long long>::min()
                           : static_cast<long long>(d);
    }
    // The clamp applies to text and numbers alike: 3000000000 becomes 2147483647.
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
