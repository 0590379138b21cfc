#include "storage/schema.h"

namespace storage {

// A column named like its field, with the field kind's SQL type or the one given.
#define COL(R, f, ...) column(#f, &R::f, ##__VA_ARGS__)

namespace {
// SQLite does not enforce the length in a varchar type and treats the column as text, so a string
// of more than 20 bytes is stored whole. NOT NULL still accepts an empty string, which is what an
// unset field holds.
constexpr const char* kVarchar20 = "varchar(20) NOT NULL";
}  // namespace

template <>
const TableDesc<wmb_setting>& table_of<wmb_setting>() {
    using R = wmb_setting;
    static const auto& t = make_table<R>("wmb_setting", DbFile::history,
                                         {COL(R, data_id),
                                          COL(R, data_save_time),
                                          COL(R, single_type_from),
                                          COL(R, single_num_seq),
                                          COL(R, single_band),
                                          COL(R, module_addr),
                                          COL(R, env_temp_protect),
                                          COL(R, vol_protect),
                                          COL(R, cur_protect),
                                          COL(R, bat_num),
                                          COL(R, bat_unit_num),
                                          COL(R, set_band),
                                          COL(R, set_addr),
                                          COL(R, eth_enable),
                                          COL(R, eth_dhcp),
                                          COL(R, wifi_enable),
                                          COL(R, lte_enable),
                                          COL(R, EventTime),
                                          COL(R, wifi_ssid, kVarchar20),
                                          COL(R, wifi_pwd, kVarchar20),
                                          COL(R, eth_ip, kVarchar20),
                                          COL(R, eth_mask, kVarchar20),
                                          COL(R, eth_gw, kVarchar20),
                                          COL(R, bak_ip, kVarchar20),
                                          COL(R, eth_port, kVarchar20),
                                          COL(R, storage_location)});
    return t;
}

template <>
const TableDesc<wmb_backend_event>& table_of<wmb_backend_event>() {
    using R = wmb_backend_event;
#define CH(N)                                                                                           \
    COL(R, ch##N##_vol_max), COL(R, ch##N##_vol_min), COL(R, ch##N##_max_chg), COL(R, ch##N##_max_dis), \
        COL(R, ch##N##_dis_ctl)
    static const auto& t = make_table<R>("wmb_backend_event", DbFile::history,
                                         {COL(R, data_id), COL(R, dev_type), CH(1), CH(2), CH(3), CH(4), CH(5), CH(6)});
#undef CH
    return t;
}

#define DSG_COLUMNS(R)                                                                                            \
    COL(R, data_id), COL(R, bat_group_id), COL(R, bat_group_type), COL(R, bat_size), COL(R, dis_mode),            \
        COL(R, pre_val), COL(R, pre_cur), COL(R, pre_pwr), COL(R, pre_res), COL(R, pre_time), COL(R, pre_size),   \
        COL(R, bat_check), COL(R, bat_type), COL(R, bat_num), COL(R, bat_pd), COL(R, bat_low), COL(R, bat_to_cn), \
        COL(R, hour_rate)

template <>
const TableDesc<wmb_dsg_event>& table_of<wmb_dsg_event>() {
    static const auto& t = make_table<wmb_dsg_event>("wmb_dsg_event", DbFile::history, {DSG_COLUMNS(wmb_dsg_event)});
    return t;
}

template <>
const TableDesc<wmb_cal_event>& table_of<wmb_cal_event>() {
    using R = wmb_cal_event;
#define SEG(K) COL(R, no##K##_start), COL(R, no##K##_end), COL(R, no##K##_k), COL(R, no##K##_b)
    static const auto& t = make_table<R>("wmb_cal_event", DbFile::history, {COL(R, data_id), SEG(1), SEG(2), SEG(3)});
#undef SEG
    return t;
}

template <>
const TableDesc<wmb_chg_event>& table_of<wmb_chg_event>() {
    using R = wmb_chg_event;
    static const auto& t = make_table<R>(
        "wmb_chg_event", DbFile::history,
        {COL(R, data_id), COL(R, bat_group_id), COL(R, bat_group_type), COL(R, bat_size), COL(R, char_ratio),
         COL(R, cha_val), COL(R, cha_cur), COL(R, cha_time), COL(R, cha_size), COL(R, equ_cha_val), COL(R, work_mode),
         COL(R, bat_check), COL(R, bat_type), COL(R, bat_num), COL(R, bat_pd), COL(R, bat_high), COL(R, bat_to_cn)});
    return t;
}

template <>
const TableDesc<wmb_ups_event>& table_of<wmb_ups_event>() {
    using R = wmb_ups_event;
    static const auto& t = make_table<R>("wmb_ups_event", DbFile::history,
                                         {DSG_COLUMNS(R), COL(R, pow_out_flag), COL(R, online_thr),
                                          COL(R, short_circuit_volt), COL(R, charge_curr), COL(R, work_mode)});
    return t;
}
#undef DSG_COLUMNS

template <>
const TableDesc<wmb_device_history>& table_of<wmb_device_history>() {
    using R = wmb_device_history;
    static const auto& t =
        make_table<R>("wmb_device_history", DbFile::history,
                      {COL(R, data_id), COL(R, work_id), COL(R, original_data), COL(R, added_datetime)});
    return t;
}

template <>
const TableDesc<wmb_device_history_vector>& table_of<wmb_device_history_vector>() {
    using R = wmb_device_history_vector;
    static const auto& t =
        make_table<R>("wmb_device_history_vector", DbFile::history,
                      {COL(R, data_id), COL(R, work_id), COL(R, original_data), COL(R, added_datetime)});
    return t;
}

template <>
const TableDesc<wmb_data_management>& table_of<wmb_data_management>() {
    using R = wmb_data_management;
    static const auto& t = make_table<R>(
        "wmb_data_management", DbFile::history,
        {COL(R, data_id), COL(R, dev_type), COL(R, temp_id), COL(R, data_type), COL(R, dsg_tmp), COL(R, chg_tmp),
         COL(R, ups_tmp), COL(R, sys_tmp), COL(R, work_id), COL(R, current), COL(R, capacity), COL(R, bat_num),
         COL(R, test_time), COL(R, begin_time), COL(R, over_time), COL(R, stop_reason)});
    return t;
}

template <>
const TableDesc<wmb_device>& table_of<wmb_device>() {
    using R = wmb_device;
    static const auto& t = make_table<R>("device", DbFile::main,
                                         {COL(R, dev_type),
                                          COL(R, port),
                                          COL(R, model, "varchar(30) NOT NULL"),
                                          COL(R, extra_para, "varchar(500) NOT NULL"),
                                          COL(R, threshold_setting),
                                          COL(R, added_by, "varchar(128) NOT NULL"),
                                          COL(R, device_id, "varchar(5) NOT NULL"),
                                          COL(R, rid, kVarchar20),
                                          COL(R, device_vendor, "varchar(128) NOT NULL"),
                                          COL(R, batch_no, "varchar(128) NOT NULL"),
                                          COL(R, data_id),
                                          COL(R, device_name, "varchar(128) NOT NULL"),
                                          COL(R, name, "varchar(128) NOT NULL"),
                                          COL(R, is_uploadB),
                                          COL(R, auth_password, "varchar(50) NOT NULL"),
                                          COL(R, bind_door_user),
                                          COL(R, SO_OutputCapacity, "varchar(255) NOT NULL"),
                                          COL(R, SO_OutputUnit, "varchar(255) NOT NULL"),
                                          COL(R, SDoorAuthData),
                                          COL(R, door_config)});
    return t;
}

template <>
const TableDesc<wmb_cycle>& table_of<wmb_cycle>() {
    using R = wmb_cycle;
    static const auto& t = make_table<R>("wmb_cycle", DbFile::history,
                                         {COL(R, work_mode), COL(R, work_transition_time), COL(R, loop_count)});
    return t;
}

template <>
const TableDesc<qtxdevice_alert>& table_of<qtxdevice_alert>() {
    using R = qtxdevice_alert;
    static const auto& t =
        make_table<R>("alert", DbFile::main,
                      {COL(R, data_id), COL(R, level), COL(R, signal_name, "varchar(50) NOT NULL"),
                       COL(R, signal_id, kVarchar20), COL(R, subject, "varchar(500) NOT NULL"), COL(R, signal_index),
                       COL(R, status), COL(R, end_status), COL(R, added_datetime), COL(R, restore_datetime),
                       COL(R, upload_added_datetime), COL(R, upload_restore_datetime)});
    return t;
}

template <>
const TableDesc<qtxdevice_config>& table_of<qtxdevice_config>() {
    using R = qtxdevice_config;
    static const auto& t = make_table<R>("config", DbFile::main,
                                         {COL(R, key, "varchar(30) NOT NULL"), COL(R, value, "varchar(500) NOT NULL")});
    return t;
}

template <>
const TableDesc<wmb_multi_chg>& table_of<wmb_multi_chg>() {
    using R = wmb_multi_chg;
    static const auto& t = make_table<R>(
        "wmb_multi_chg", DbFile::history,
        {COL(R, channel_id), COL(R, template_no), COL(R, bat_group_id, "varchar(16) NOT NULL"), COL(R, bat_group_type),
         COL(R, bat_group_min_vol), COL(R, bat_group_max_vol), COL(R, bat_size), COL(R, chg_mode), COL(R, equ_cha_val),
         COL(R, float_chg_val), COL(R, chg_cur), COL(R, chg_time), COL(R, chg_size), COL(R, chg_rate),
         COL(R, chg_cut_rate), COL(R, eqf_chg_ratio), COL(R, first_chg_rate), COL(R, update_time)});
    return t;
}

#undef COL

// Returns only the statement; the caller runs it, after the table has been created, since SQLite
// cannot index a missing table. IF NOT EXISTS lets it run again at every start. With the index, a
// search by work_id need not scan the whole table.
std::string history_work_id_index_sql() {
    return "CREATE INDEX IF NOT EXISTS \"wmb_device_history_vector_work_id_i\" ON \"wmb_device_history_vector\" "
           "(\"work_id\")";
}

}  // namespace storage
