/*
 * Forwards packets to an atomically swapped sink; the loaded reference keeps it alive through a
 * concurrent attach.
 */
#include "core/packet_route.h"

#include <utility>

void PacketRoute::attach(std::shared_ptr<PacketSink> sink) { std::atomic_store(&sink_, std::move(sink)); }

void PacketRoute::onHardwareDataPush(const HardwareDataPacket& packet) {
    if (auto sink = std::atomic_load(&sink_)) sink->onHardwareDataPush(packet);
}
