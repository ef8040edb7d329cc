// macOS <sys/event.h>, for scripts/check-macos: kqueue(2).
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kevent {
  uintptr_t ident;  // identifier for this event
  int16_t filter;   // filter for event
  uint16_t flags;   // action flags for kqueue
  uint32_t fflags;  // filter flag value
  intptr_t data;    // filter data value
  void* udata;      // opaque user data identifier
};

int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);

// The filters.
#define EVFILT_READ 1
#define EVFILT_VNODE 2

// The action flags.
#define EV_ADD 0x1
#define EV_CLEAR 0x2

// The filter flags of EVFILT_VNODE.
#define NOTE_DELETE 0x0001
#define NOTE_WRITE 0x0002
#define NOTE_EXTEND 0x0004
#define NOTE_ATTRIB 0x0008
#define NOTE_LINK 0x0010
#define NOTE_RENAME 0x0020
#define NOTE_REVOKE 0x0040

#ifdef __cplusplus
}
#endif

// EV_SET(&kev, ident, filter, flags, fflags, data, udata) fills in a kevent.
static inline void check_macos_ev_set(struct kevent* kev, uintptr_t ident, int16_t filter, uint16_t flags,
                                      uint32_t fflags, intptr_t data, void* udata) {
  kev->ident = ident;
  kev->filter = filter;
  kev->flags = flags;
  kev->fflags = fflags;
  kev->data = data;
  kev->udata = udata;
}
#define EV_SET(kevp, a, b, c, d, e, f) check_macos_ev_set((kevp), (a), (b), (c), (d), (e), (f))
