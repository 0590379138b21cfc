// Relay control: one bit of the relay board's output word at a time, and the on and off
// sequences of a channel's two relay bits. The word is the one the board last reported (the
// intake hands each report over) or the one last written. The channels are handed the board
// as their relay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "charging/charging_ports.h"
#include "qtx/QTXDeviceIoControl.h"

class RelayBoard final : public ChannelRelay {
public:
    // data_id 0: the cabinet has no relay board, and the commands go to data id 0.
    RelayBoard(std::shared_ptr<QTXDeviceIoControl> io, uint32_t data_id);

    // Sets (action non-zero) or clears one bit of the word and sends the word; 1 accepted, 0
    // after three failed sends.
    int control_relay(uint16_t index, int action);
    // Runs a channel's on or off relay sequence; 1 when every step succeeded.
    int control_channel_relay(uint8_t channel, bool on);
    bool switch_channel(int channel, bool on) override;

    uint16_t do_value();
    // Takes the word the board reported, then runs then() before another report or write can
    // change it: the intake hands the word on in the order the reports came.
    template <class Then>
    void reported(uint16_t word, Then&& then) {
        std::lock_guard<std::mutex> lock(do_mutex_);
        do_value_ = word;
        then();
    }

private:
    std::shared_ptr<QTXDeviceIoControl> io_;
    const uint32_t do_data_id_;
    // Lock order: relay_cmd_mutex_, then do_mutex_, then the intake's live-data lock.
    std::mutex relay_cmd_mutex_;  // one relay change at a time: read, compute, send, store
    std::mutex do_mutex_;         // guards do_value_
    uint16_t do_value_ = 0;
};
