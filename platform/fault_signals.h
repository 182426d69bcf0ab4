// platform/fault_signals.h: the process's fatal faults as the crash writer
// sees them.
//
// install_fault_handler registers one callback for SIGSEGV, SIGBUS, SIGILL
// and SIGFPE (SA_SIGINFO | SA_ONSTACK). The callback runs on the faulting
// thread, on that thread's alternate signal stack, and must use only
// async-signal-safe calls; it does not return (a fault it does not report
// is ended through end_with_default_action). Signals that carry no fault
// the program knows (a SIGFPE that is not an integer division, a SIGBUS
// that is not a misaligned access...) are given back to the system's
// default action at once.
//
// Every thread that the program starts calls prepare_thread_fault_stack
// first thing: it gives the thread its own alternate signal stack (freed
// when the thread ends) and records the thread's stack bounds, so that a
// fault in the stack's guard region is told apart as a stack overflow.
//
// capture_fault_context fills the same record for a fault that the program
// finds itself (a program error): the registers of the caller.
#pragma once
#include <cstdint>

namespace tavrin {

enum class fault_kind : uint8_t {
  guard_page_violation,
  datatype_misalignment,
  access_violation,
  out_of_heap_memory,
  illegal_instruction,
  divide_by_zero,
  privileged_instruction,
  stack_overflow,
  program_error,
};

// Access kinds of an access violation.
constexpr uint32_t access_read = 0;
constexpr uint32_t access_write = 1;
constexpr uint32_t access_execute = 8;
constexpr uint32_t access_unknown = 2;

struct fault_registers {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
};

struct fault_info {
  fault_kind kind;
  uint32_t access;        // access violations only
  uint64_t address;       // the address accessed (access violations only)
  int signal_number;      // 0 when no signal carried the fault
  fault_registers registers;
};

using fault_callback = void (*)(const fault_info& fault);

// Installs the callback for the four fault signals and prepares the calling
// thread's stack. Installing again replaces the callback.
void install_fault_handler(fault_callback callback);

// Gives the calling thread its alternate signal stack (once per thread).
void prepare_thread_fault_stack();

// The caller's registers as a fault record of the given kind; rip (inside
// the call instruction: the return address - 2), rbp and
// rsp describe the caller, or the caller's caller and so on when frames are
// skipped (each skipped frame must keep its frame pointer).
[[gnu::noinline]] void capture_fault_context(fault_kind kind, fault_info& out,
                                             uint32_t frames_to_skip = 0);

// Resets the signal to its default action and raises it again; when the
// process survives that (or signal_number is 0), it aborts.
[[noreturn]] void end_with_default_action(int signal_number);

// Classification of one signal (exposed for tests): the fault kind for the
// signal number, its si_code, the accessed address, the page-fault error
// code of the context and the calling thread's stack bounds. False when the
// program does not report this signal.
struct stack_bounds {
  uint64_t low;    // lowest usable byte of the stack
  uint64_t guard;  // bytes below `low` that belong to the guard region
};
bool classify_fault(int signal_number, int code, uint64_t address, uint64_t error_code,
                    const stack_bounds& stack, fault_info& out);

}  // namespace tavrin
