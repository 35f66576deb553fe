#include "waits.h"

#include "conio.h"

namespace {

bool reading_for_screen = false;
bool writing_a_change = false;
const int key_patience_ms = 100;

}  // namespace

bool daemon_wait_check(int waited_ms)
{
    if (writing_a_change)
        return false;
    return quit_requested() || (reading_for_screen && waited_ms >= key_patience_ms && input_pending());
}

bool service_wait_check(int) { return quit_requested() || input_pending(); }

PlScreenReading::PlScreenReading() : PlWaitFlag(reading_for_screen) {}

PlWholeChange::PlWholeChange() : PlWaitFlag(writing_a_change) {}
