// Owning handles for the systemd C objects (sd-bus, sd-event) that the platform layer uses.
//
// Each alias releases its object with the library's unref call; the systemd headers stay in the
// .cpp files. A handle is confined to the thread that uses the object (for the application's
// bus and loop, the main thread).
#pragma once

#include <memory>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
struct sd_event;
struct sd_event_source;

namespace reelkeep::platform {

struct SdBusDeleter {
    void operator()(sd_bus* bus) const;  // flushes, closes and releases
};
struct SdBusMessageDeleter {
    void operator()(sd_bus_message* message) const;
};
struct SdBusSlotDeleter {
    void operator()(sd_bus_slot* slot) const;
};
struct SdEventDeleter {
    void operator()(sd_event* event) const;
};
struct SdEventSourceDeleter {
    void operator()(sd_event_source* source) const;  // disables and releases
};

using SdBusPtr = std::unique_ptr<sd_bus, SdBusDeleter>;
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusMessageDeleter>;
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusSlotDeleter>;
using SdEventPtr = std::unique_ptr<sd_event, SdEventDeleter>;
using SdEventSourcePtr = std::unique_ptr<sd_event_source, SdEventSourceDeleter>;

}  // namespace reelkeep::platform
