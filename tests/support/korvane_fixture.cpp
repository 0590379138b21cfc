#include "support/korvane_fixture.h"

KorvaneFixture::KorvaneFixture(DeviceList list) : devices(std::move(list)), io(make_journal_io()) {
    korvane = std::make_unique<Korvane>(io, ctx, devices.devices());
    gKorvane = korvane.get();
}

KorvaneFixture::~KorvaneFixture() {
    if (gKorvane == korvane.get()) gKorvane = nullptr;
}

DeviceList sample_cabinet() {
    DeviceList d;
    d.relay(100)
        .group(201, 2, 1, 1)
        .group(202, 3, 1, 1)
        .group(203, 4, 1, 1)
        .charger(11, "wmbcharger2", 1, 40, 1, 10)
        .charger(12, "wmbcharger2", 2, 40, 1, 11)
        .charger(21, "wmbchargeryfy", 3, 50, 1, 20)
        .charger(22, "wmbchargeryfy", 4, 50, 1, 21)
        .charger(23, "wmbchargeryfy", 5, 50, 1, 22);
    return d;
}
