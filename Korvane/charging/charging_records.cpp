/*
 * Defines the status texts, ordered so that a status value indexes its own.
 */
#include "charging/charging_records.h"

const char* const device_status_text[7] = {
    "等待数据就位", "电压电流板异常", "充电模块CUR异常", "板载温度异常", "充电模块CAP异常", "继电器异常", "数据就位",
};
