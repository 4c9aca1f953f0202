#pragma once
// For a test program that forks: included once, at file scope, by the
// program's one source. A forked child of a process with live threads keeps
// the memory those threads were using, reachable only from stacks the child
// does not have: a sanitized build's leak check would take it for the
// child's own leaks, so the check is off in the child.

namespace test_support {
inline bool inForkedChild = false;
}  // namespace test_support

extern "C" {
// Asked by the leak check of a sanitized build, if it is one.
__attribute__((used, visibility("default"))) int __lsan_is_turned_off();
int __lsan_is_turned_off() { return test_support::inForkedChild ? 1 : 0; }
}
