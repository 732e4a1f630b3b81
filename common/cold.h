// Marks a function that a run which goes as planned never calls: the stop
// message, the mapping of a failed call's error, the lock file that stands
// in where a file system refuses locks. The compiler lays out its callers
// for the other way, and the musl release links such functions into a
// segment of their own (cmake/cold_code.ld): a run maps the pages of the
// code it runs, and no page of this code unless it needs it.
#pragma once

#if defined(CORE_COLD_SEGMENT)
#define CORE_COLD [[gnu::cold, gnu::section(".cold")]]
#elif defined(__GNUC__)
#define CORE_COLD [[gnu::cold]]
#else
#define CORE_COLD
#endif
