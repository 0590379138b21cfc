/*
 * Turns a channel's on or off request into single-bit changes of one shared output word, each sent
 * to the host as a JSON command. switch_channel leads to control_channel_relay, which orders the
 * steps, and control_relay carries out each step with its retries. The stored word changes only
 * once the host accepts it, so every step builds on the last accepted or reported word.
 */
#include "core/relay_board.h"

#include <chrono>
#include <utility>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/log.h"
#include "charging/dvns_data.h"
#include "charging/host_call.h"

namespace {
constexpr int E_DEVICE_CMD_RELAY_SET_DO = 310;
constexpr int kRelayOption = 3;
constexpr int kRelayAttempts = 3;
constexpr const char* kRelaySignalId = "150800310010";

constexpr uint16_t RELAY_CHANNEL_PULSE_BIT[kChannelCount] = {2, 4, 6};
constexpr uint16_t RELAY_CHANNEL_HOLD_BIT[kChannelCount] = {3, 5, 7};

constexpr std::chrono::milliseconds kSecond{1000};
}  // namespace

RelayBoard::RelayBoard(std::shared_ptr<QTXDeviceIoControl> io, uint32_t data_id)
    : io_(std::move(io)), do_data_id_(data_id) {}

uint16_t RelayBoard::do_value() {
    std::lock_guard<std::mutex> lock(do_mutex_);
    return do_value_;
}

bool RelayBoard::switch_channel(int channel, bool on) {
    return control_channel_relay(static_cast<uint8_t>(channel), on) == 1;
}

int RelayBoard::control_relay(uint16_t index, int action) {
    int ret = 0;
    for (int i = 0; i < kRelayAttempts; ++i) {
        {
            // One attempt at a time reads the word, sends it and stores it, so two channels
            // switching at once never undo each other's bit. The wait after a refusal is
            // outside, so other channels' relay changes go on meanwhile.
            std::lock_guard<std::mutex> command(relay_cmd_mutex_);
            uint16_t word;
            {
                // Held just for the copy, so a report or do_value() need not wait while the
                // command is sent.
                std::lock_guard<std::mutex> lock(do_mutex_);
                word = do_value_;
            }
            // Shifting a 32-bit value by 32 or more is undefined. An index from 16 to 31 is lost
            // in the cast back to 16 bits, so the word goes out unchanged.
            if (index < 32) {
                uint32_t w = word;
                if (action)
                    w |= 1u << index;
                else
                    w &= ~(1u << index);
                word = static_cast<uint16_t>(w);
            }
            Json::Value v(Json::objectValue);
            v["SetValue"] = Json::UInt(word);
            v["signal_id"] = kRelaySignalId;
            const std::string payload = json_compact(v);

            klog::info("The: %d write_do index:%d action:%d do_value:%d", i, index, action, word);
            ret = host_send_command(io_.get(), do_data_id_, E_DEVICE_CMD_RELAY_SET_DO, payload, kRelayOption);
            if (ret >= 0) {
                klog::info("RET:%d The:%d write_do index:%d action:%d success", ret, i, index, action);
                std::lock_guard<std::mutex> lock(do_mutex_);
                do_value_ = word;
                return 1;
            }
        }
        klog::warn("write_do close air switch failed,RET:%d, retry %d/%d...", ret, i + 1, kRelayAttempts);
        // Follows the last refusal as well, so a step that fails for good takes at least three
        // seconds.
        kclock::sleep_for(kSecond);
    }
    klog::error("write_do close air switch failed after %d retries errcode:%d", kRelayAttempts, ret);
    return 0;
}

int RelayBoard::control_channel_relay(uint8_t channel, bool on) {
    if (channel >= kChannelCount) {
        klog::error("通道 %d 不存在", channel);
        return 0;
    }
    const uint16_t pulse = RELAY_CHANNEL_PULSE_BIT[channel];
    const uint16_t hold = RELAY_CHANNEL_HOLD_BIT[channel];
    // From word 0x0000, channel 0 clears bit 2 (still 0x0000), then sets bit 3 (0x0008). If the
    // first step fails, the hold bit is not touched.
    if (on) return control_relay(pulse, 0) && control_relay(hold, 1) ? 1 : 0;

    // From 0x0008, channel 0 goes to 0x000C, waits a second, then to 0x0008 and 0x0000. A failed
    // raise still waits but skips both clears, leaving the hold bit as it was.
    const bool raised = control_relay(pulse, 1) != 0;
    kclock::sleep_for(kSecond);
    return raised && control_relay(pulse, 0) && control_relay(hold, 0) ? 1 : 0;
}
