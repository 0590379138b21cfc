// The age of a device's last reported data, from the key/value cache.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "services/cc_logger.h"
#include "services/util.h"
#include "storage/cache_helper.h"

namespace {
// The whole text as a decimal count of seconds; false for anything else.
bool parse_seconds(const std::string& text, long long& out) {
    // strtoll would skip leading blanks and accept a plus sign, so the first character is tested
    // here. The cast keeps isdigit defined for bytes above 127.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
    // strtoll signals overflow through errno but never clears it, so a stale error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    out = v;
    return true;
}
}  // namespace

int util_get_device_comm_status(int data_id, unsigned limit_s) {
    return util_get_device_comm_status(CacheHelperHolder::Instance(), data_id, limit_s);
}

int util_get_device_comm_status(CacheHelper& cache, int data_id, unsigned limit_s) {
    static const cc::Logger log("DBG");
    std::string text;
    long long saved = 0;
    // For data_id 7 the key is "7:time". A failed lookup and an unparsable text both answer 5.
    if (!cache.GetCacheValue(std::to_string(data_id) + ":time", text) || !parse_seconds(text, saved)) {
        log.log(cc::LogLevel::Error, "------ util_get_device_comm_status data_id:%d fail ----", data_id);
        return 5;
    }
    // The difference is signed, so a saved time ahead of the clock gives a negative age and counts
    // as recent. With a limit of 60, an age of 60 answers 0 and 61 answers 1.
    const long long age = static_cast<long long>(kclock::wall_now()) - saved;
    if (age > static_cast<long long>(limit_s)) {
        log.log(cc::LogLevel::Warning, "DeviceID:%d command is lost time:%ld S....", data_id, static_cast<long>(age));
        return 1;
    }
    return 0;
}
