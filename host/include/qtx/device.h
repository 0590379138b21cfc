// Device records and the host's time function, as the host application defines them.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

struct device {
    uint32_t data_id = 0;
    std::string device_name;
    std::string model;
    std::string extra_para;
};

#pragma pack(push, 1)
struct ttime_t {
    uint16_t year;  // little-endian on the board
    uint8_t month, day, hour, minute, second;
};
#pragma pack(pop)
static_assert(sizeof(ttime_t) == 7, "ttime_t is the host's 7-byte record");

// Converts a local time into the host's time record. Defined in libqtxhost.so.
ttime_t get_ttime(const boost::posix_time::ptime& t);

// Data types of SendDeviceData.
enum E_DEVICE_DATA_TYPE { E_DEVICE_DATA_TYPE_READING = 2 };
