// The library's process-wide statics, built in one fixed order.
//
// Static initialisers in different files run in an unspecified order, so no
// subsystem keeps a static with a constructor that another subsystem relies
// on. Instead each subsystem offers an init/destroy pair, and the table in
// library_statics.cc calls them in load order (reverse order at unload).
// The shared library runs it from its load and unload hooks; test binaries
// run it from their main. Both calls are idempotent and must not race.
#ifndef CORVENNA_LIBRARY_LIBRARY_STATICS_H_
#define CORVENNA_LIBRARY_LIBRARY_STATICS_H_

namespace corvenna {

void LibraryStaticsInit();
void LibraryStaticsDestroy();

}  // namespace corvenna

#endif  // CORVENNA_LIBRARY_LIBRARY_STATICS_H_
