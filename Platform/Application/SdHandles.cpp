/*
 * Hands each systemd object that a handle owns back to its library. Releasing a bus first writes
 * out its queued messages, which can block; releasing an event source first disables it, so its
 * callback cannot fire again.
 */
#include "Platform/Application/SdHandles.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace reelkeep::platform {

void SdBusDeleter::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
void SdBusMessageDeleter::operator()(sd_bus_message* message) const {
    sd_bus_message_unref(message);
}
void SdBusSlotDeleter::operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
void SdEventDeleter::operator()(sd_event* event) const { sd_event_unref(event); }
void SdEventSourceDeleter::operator()(sd_event_source* source) const {
    sd_event_source_disable_unref(source);
}

}  // namespace reelkeep::platform
