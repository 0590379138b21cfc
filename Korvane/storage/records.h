// The persistent records of both databases, one plain value type per table. Fields are
// in column order; every field the callers may leave unset starts at zero here.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

// A time column that may hold NULL as a value of its own (distinct from not-a-date-time).
using nullable_ptime = boost::optional<boost::posix_time::ptime>;

// System settings; row id 1 of "wmb_setting" (history file).
struct wmb_setting {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint16_t data_save_time = 0;
    uint8_t single_type_from = 0;
    uint8_t single_num_seq = 0;
    uint32_t single_band = 0;
    uint16_t module_addr = 0;
    int16_t env_temp_protect = 0;
    float vol_protect = 0;
    float cur_protect = 0;
    uint16_t bat_num = 0;
    uint16_t bat_unit_num = 0;
    uint16_t set_band = 0;
    uint16_t set_addr = 0;
    uint8_t eth_enable = 0;
    uint8_t eth_dhcp = 0;
    uint8_t wifi_enable = 0;
    uint8_t lte_enable = 0;
    boost::posix_time::ptime EventTime;
    std::string wifi_ssid;
    std::string wifi_pwd;
    std::string eth_ip;
    std::string eth_mask;
    std::string eth_gw;
    std::string bak_ip;
    std::string eth_port;
    uint8_t storage_location = 0;
};

// Device type and the per-channel limits; row id 1 of "wmb_backend_event".
struct wmb_backend_event {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint16_t dev_type = 0;
    uint16_t ch1_vol_max = 0, ch1_vol_min = 0, ch1_max_chg = 0, ch1_max_dis = 0, ch1_dis_ctl = 0;
    uint16_t ch2_vol_max = 0, ch2_vol_min = 0, ch2_max_chg = 0, ch2_max_dis = 0, ch2_dis_ctl = 0;
    uint16_t ch3_vol_max = 0, ch3_vol_min = 0, ch3_max_chg = 0, ch3_max_dis = 0, ch3_dis_ctl = 0;
    uint16_t ch4_vol_max = 0, ch4_vol_min = 0, ch4_max_chg = 0, ch4_max_dis = 0, ch4_dis_ctl = 0;
    uint16_t ch5_vol_max = 0, ch5_vol_min = 0, ch5_max_chg = 0, ch5_max_dis = 0, ch5_dis_ctl = 0;
    uint16_t ch6_vol_max = 0, ch6_vol_min = 0, ch6_max_chg = 0, ch6_max_dis = 0, ch6_dis_ctl = 0;
};

// A discharge template.
struct wmb_dsg_event {
    uint32_t id = 0, data_id = 0, bat_group_id = 0, bat_group_type = 0, bat_size = 0, dis_mode = 0, pre_val = 0,
             pre_cur = 0, pre_pwr = 0, pre_res = 0, pre_time = 0, pre_size = 0, bat_check = 0, bat_type = 0,
             bat_num = 0, bat_pd = 0, bat_low = 0, bat_to_cn = 0, hour_rate = 0;
};

// The calibration of one measured quantity in three segments.
struct wmb_cal_event {
    uint32_t id = 0;
    uint32_t data_id = 0;
    float no1_start = 0, no1_end = 0, no1_k = 0, no1_b = 0;
    float no2_start = 0, no2_end = 0, no2_k = 0, no2_b = 0;
    float no3_start = 0, no3_end = 0, no3_k = 0, no3_b = 0;
};

// A charge template record.
struct wmb_chg_event {
    uint32_t id = 0, data_id = 0, bat_group_id = 0, bat_group_type = 0, bat_size = 0, char_ratio = 0, cha_val = 0,
             cha_cur = 0, cha_time = 0, cha_size = 0, equ_cha_val = 0, work_mode = 0, bat_check = 0, bat_type = 0,
             bat_num = 0, bat_pd = 0, bat_high = 0, bat_to_cn = 0;
};

// A UPS template: the discharge columns, then five of its own.
struct wmb_ups_event {
    uint32_t id = 0, data_id = 0, bat_group_id = 0, bat_group_type = 0, bat_size = 0, dis_mode = 0, pre_val = 0,
             pre_cur = 0, pre_pwr = 0, pre_res = 0, pre_time = 0, pre_size = 0, bat_check = 0, bat_type = 0,
             bat_num = 0, bat_pd = 0, bat_low = 0, bat_to_cn = 0, hour_rate = 0;
    uint32_t pow_out_flag = 0, online_thr = 0, short_circuit_volt = 0, charge_curr = 0, work_mode = 0;
};

constexpr unsigned kHistoryBlobSize = 2048;

// One history sample in a fixed-size blob (only ever cleared by the system).
struct wmb_device_history {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    unsigned char original_data[kHistoryBlobSize] = {};
    boost::posix_time::ptime added_datetime;
};

// One history sample with a blob of its own length: the form the system writes.
struct wmb_device_history_vector {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    std::vector<unsigned char> original_data;
    boost::posix_time::ptime added_datetime;
};

constexpr unsigned kTemplateBlobSize = 128;

// One run record.
struct wmb_data_management {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint8_t dev_type = 0;
    uint8_t temp_id = 0;
    uint8_t data_type = 0;
    unsigned char dsg_tmp[kTemplateBlobSize] = {};
    unsigned char chg_tmp[kTemplateBlobSize] = {};
    unsigned char ups_tmp[kTemplateBlobSize] = {};
    unsigned char sys_tmp[kTemplateBlobSize] = {};
    uint32_t work_id = 0;
    uint32_t current = 0;
    uint32_t capacity = 0;
    uint32_t bat_num = 0;
    uint64_t test_time = 0;
    boost::posix_time::ptime begin_time;
    boost::posix_time::ptime over_time;
    uint8_t stop_reason = 0;
};

// One row of the host's device registry ("device", main file).
struct wmb_device {
    uint32_t id = 0;
    std::string dev_type;
    uint32_t port = 0;
    std::string model;
    std::string extra_para;
    std::string threshold_setting;
    std::string added_by;
    std::string device_id;
    std::string rid;
    std::string device_vendor;
    std::string batch_no;
    uint32_t data_id = 0;
    std::string device_name;
    std::string name;
    uint32_t is_uploadB = 0;
    std::string auth_password;
    std::string bind_door_user;
    std::string SO_OutputCapacity;
    std::string SO_OutputUnit;
    std::string SDoorAuthData;
    std::string door_config;
};

// Cycle settings; row id 1 is read by the export.
struct wmb_cycle {
    uint32_t id = 0;
    uint8_t work_mode = 0;
    uint32_t work_transition_time = 0;
    uint32_t loop_count = 0;
};

// One row of the host's alarm log ("alert", main file).
struct qtxdevice_alert {
    uint32_t id = 0;
    uint32_t data_id = 0;
    int32_t level = 0;
    std::string signal_name;
    std::string signal_id;
    std::string subject;
    int32_t signal_index = 1;
    int32_t status = 0;
    int32_t end_status = 0;
    nullable_ptime added_datetime;
    nullable_ptime restore_datetime;
    nullable_ptime upload_added_datetime;
    nullable_ptime upload_restore_datetime;
};

// One key/value setting ("config", main file).
struct qtxdevice_config {
    uint32_t id = 0;
    std::string key;
    std::string value;
};

// One charge template of one channel.
struct wmb_multi_chg {
    uint32_t id = 0;
    uint32_t channel_id = 0;
    uint32_t template_no = 0;
    std::string bat_group_id;
    uint32_t bat_group_type = 0;
    uint32_t bat_group_min_vol = 0;
    uint32_t bat_group_max_vol = 0;
    uint32_t bat_size = 0;
    uint32_t chg_mode = 0;
    uint32_t equ_cha_val = 0;
    uint32_t float_chg_val = 0;
    uint32_t chg_cur = 0;
    uint32_t chg_time = 0;
    uint32_t chg_size = 0;
    uint32_t chg_rate = 0;
    uint32_t chg_cut_rate = 0;
    uint32_t eqf_chg_ratio = 0;
    uint32_t first_chg_rate = 0;
    boost::posix_time::ptime update_time;
};

// The two count queries of the main file.
struct protocol_count {
    uint16_t count = 0;  // saturates at 65535
};
struct alert_counts {
    uint32_t count = 0;
};
