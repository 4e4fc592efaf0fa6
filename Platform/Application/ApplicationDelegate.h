// ApplicationDelegate: what a program does at the three moments of its Application's life.
//
// The Application borrows its delegate and calls it on the main thread only: awakeFromNib once
// the session bus is connected and the bundle identifier requested, then
// applicationDidFinishLaunching, then (after the loop has ended) applicationWillTerminate.
#pragma once

namespace reelkeep::platform {

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;

    virtual void awakeFromNib() = 0;
    virtual void applicationDidFinishLaunching() = 0;
    // The last call before the process ends. Queued and running operations are not waited for.
    virtual void applicationWillTerminate() = 0;
};

}  // namespace reelkeep::platform
