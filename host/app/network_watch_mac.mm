#include "app/network_watch.h"

#import <AppKit/AppKit.h>

namespace vexil::app {

void *observeSystemWake(std::function<void()> onWake)
{
    @autoreleasepool {
        // The workspace's own centre: the default one never hears of a wake.
        NSNotificationCenter *center = [[NSWorkspace sharedWorkspace] notificationCenter];
        id observer = [center addObserverForName:NSWorkspaceDidWakeNotification
                                          object:nil
                                           queue:[NSOperationQueue mainQueue]
                                      usingBlock:^(NSNotification *note) {
                                          (void)note;
                                          onWake();
                                      }];
        // Held by us as well as by the centre until it is given back.
        return const_cast<void *>(CFBridgingRetain(observer));
    }
}

void stopObservingSystemWake(void *observer)
{
    if (observer == nullptr) {
        return;
    }
    @autoreleasepool {
        id held = CFBridgingRelease(observer);
        [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:held];
    }
}

} // namespace vexil::app
