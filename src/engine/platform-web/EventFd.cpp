// The web build's frame loop never sleeps (the browser's animation frame drives it) and nothing
// wakes it, so the real-time loop's wake-up descriptor is reported missing, as on a system
// without eventfd; the browser's C library has none.
#include <sys/eventfd.h>

#include <cerrno>

extern "C" int eventfd(unsigned int, int) {
    errno = ENOSYS;
    return -1;
}
