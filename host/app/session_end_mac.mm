#include "app/session_end.h"

#import <Foundation/Foundation.h>

#include <initializer_list>

namespace vexil::app {

namespace {

constexpr OSType fourCharCode(const char (&code)[5])
{
    return (OSType(static_cast<unsigned char>(code[0])) << 24) | (OSType(static_cast<unsigned char>(code[1])) << 16)
        | (OSType(static_cast<unsigned char>(code[2])) << 8) | OSType(static_cast<unsigned char>(code[3]));
}

} // namespace

bool systemIsEndingSession()
{
    @autoreleasepool {
        // The quit Apple event says why it was sent: logout, restart and shutdown
        // carry a reason, the user's own quit carries none (or comes without an
        // Apple event at all, from the application menu).
        NSAppleEventDescriptor *event = [[NSAppleEventManager sharedAppleEventManager] currentAppleEvent];
        if (event == nil) {
            return false;
        }
        NSAppleEventDescriptor *reason = [event attributeDescriptorForKeyword:fourCharCode("why?")];
        if (reason == nil) {
            return false;
        }
        const OSType why = [reason typeCodeValue];
        // kAELogOut, kAEReallyLogOut, kAEShowRestartDialog, kAEShowShutdownDialog,
        // kAERestart and kAEShutDown of AERegistry.h, spelt out so that only
        // Foundation is needed.
        for (const OSType ending : {fourCharCode("logo"), fourCharCode("rlgo"), fourCharCode("rrst"),
                                    fourCharCode("rsdn"), fourCharCode("rest"), fourCharCode("shut")}) {
            if (why == ending) {
                return true;
            }
        }
        return false;
    }
}

} // namespace vexil::app
