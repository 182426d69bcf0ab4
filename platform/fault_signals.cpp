/*
 * Turns fault signals into fault_info records and hands them to one process-wide callback. The
 * handler classifies the signal, copies the registers and calls the callback, and whether or not
 * the fault was reported it finishes in end_with_default_action. Telling a stack overflow apart
 * needs per-thread state that prepare_thread_fault_stack fills, so a thread must call that before
 * it faults. capture_fault_context builds the same record without a signal.
 */
#include "platform/fault_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr size_t alternate_stack_size = 128 * 1024;
// Below the lowest stack page the system keeps a gap that nothing maps;
// a fault there is a stack overflow even when no guard page was asked for.
constexpr uint64_t minimum_guard = 1024 * 1024;
// Extends the guard test upward, so a fault in the lowest page of the stack itself also counts as
// an overflow.
constexpr uint64_t page_size_guess = 4096;

std::atomic<fault_callback> the_callback{nullptr};

// The calling thread's alternate stack and stack bounds; released when the
// thread ends.
struct thread_fault_stack {
  // Null until the alternate stack is registered; prepare and the destructor both use it to tell
  // whether this thread owns one.
  void* memory = nullptr;
  // A low of 0 means the bounds are unknown and switches off the overflow test in classify_fault.
  stack_bounds bounds{0, 0};

  void prepare() {
    if (memory) return;
    void* p = ::mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t alternate{};
    alternate.ss_sp = p;
    alternate.ss_size = alternate_stack_size;
    if (::sigaltstack(&alternate, nullptr) != 0) {
      ::munmap(p, alternate_stack_size);
      return;
    }
    // Set only after sigaltstack succeeded, so a failed attempt leaves nothing to release and a
    // later call tries again.
    memory = p;
    record_bounds();
  }

  // Runs ahead of any fault because pthread_getattr_np is not async-signal-safe; the handler just
  // reads the stored numbers.
  void record_bounds() {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
    void* address = nullptr;
    size_t size = 0, guard = 0;
    ::pthread_attr_getstack(&attributes, &address, &size);
    ::pthread_attr_getguardsize(&attributes, &guard);
    ::pthread_attr_destroy(&attributes);
    bounds.low = uint64_t(reinterpret_cast<uintptr_t>(address));
    bounds.guard = guard > minimum_guard ? guard : minimum_guard;
  }

  ~thread_fault_stack() {
    if (!memory) return;
    // The alternate stack is switched off before its memory is unmapped, or a late signal on this
    // thread would run on memory that is gone.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, alternate_stack_size);
  }
};

thread_local thread_fault_stack this_thread_stack;

void read_registers(const ucontext_t& context, fault_registers& r) {
  const greg_t* g = context.uc_mcontext.gregs;
  r.rax = uint64_t(g[REG_RAX]);
  r.rbx = uint64_t(g[REG_RBX]);
  r.rcx = uint64_t(g[REG_RCX]);
  r.rdx = uint64_t(g[REG_RDX]);
  r.rsi = uint64_t(g[REG_RSI]);
  r.rdi = uint64_t(g[REG_RDI]);
  r.rbp = uint64_t(g[REG_RBP]);
  r.rsp = uint64_t(g[REG_RSP]);
  r.r8 = uint64_t(g[REG_R8]);
  r.r9 = uint64_t(g[REG_R9]);
  r.r10 = uint64_t(g[REG_R10]);
  r.r11 = uint64_t(g[REG_R11]);
  r.r12 = uint64_t(g[REG_R12]);
  r.r13 = uint64_t(g[REG_R13]);
  r.r14 = uint64_t(g[REG_R14]);
  r.r15 = uint64_t(g[REG_R15]);
  r.rip = uint64_t(g[REG_RIP]);
}

void on_fault_signal(int signal_number, siginfo_t* info, void* raw_context) {
  const auto& context = *static_cast<const ucontext_t*>(raw_context);
  fault_info fault{};
  // For SIGFPE and SIGILL this is the address of the instruction, not of accessed data;
  // classify_fault passes it on only for access violations.
  uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(info->si_addr));
  uint64_t error_code = uint64_t(context.uc_mcontext.gregs[REG_ERR]);
  fault_callback callback = the_callback.load();
  if (!callback ||
      !classify_fault(signal_number, info->si_code, address, error_code, this_thread_stack.bounds,
                      fault)) {
    end_with_default_action(signal_number);
  }
  read_registers(context, fault.registers);
  callback(fault);
  end_with_default_action(signal_number);
}

}  // namespace

bool classify_fault(int signal_number, int code, uint64_t address, uint64_t error_code,
                    const stack_bounds& stack, fault_info& out) {
  out.signal_number = signal_number;
  out.access = 0;
  out.address = 0;
  switch (signal_number) {
    case SIGFPE:
      // On x86 the integer division code also covers a quotient that does not fit, such as
      // INT64_MIN / -1.
      if (code != FPE_INTDIV) return false;
      out.kind = fault_kind::divide_by_zero;
      return true;
    case SIGILL:
      out.kind = code == ILL_PRVOPC ? fault_kind::privileged_instruction
                                    : fault_kind::illegal_instruction;
      return true;
    case SIGBUS:
      if (code != BUS_ADRALN) return false;
      out.kind = fault_kind::datatype_misalignment;
      return true;
    case SIGSEGV: {
      // With low 0x700000 and guard 0x100000, addresses from 0x600000 up to 0x700FFF count as an
      // overflow. Adding guard to address, rather than subtracting it from low, avoids wrapping
      // below zero for a small low.
      bool in_guard = stack.low != 0 && address < stack.low + page_size_guess &&
                      address + stack.guard >= stack.low;
      if (in_guard) {
        out.kind = fault_kind::stack_overflow;
        return true;
      }
      out.kind = fault_kind::access_violation;
      // The fetch bit is tested before the write bit: error code 0x14 gives execute, 0x6 write and
      // 0x4 read.
      out.address = address;
      // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
      out.access = (error_code & 0x10) ? access_execute
                   : (error_code & 0x2) ? access_write
                                        : access_read;
      return true;
    }
    default:
      return false;
  }
}

void prepare_thread_fault_stack() { this_thread_stack.prepare(); }

void install_fault_handler(fault_callback callback) {
  the_callback.store(callback);
  prepare_thread_fault_stack();
  struct sigaction action{};
  action.sa_sigaction = on_fault_signal;
  // SA_ONSTACK lets the handler run when the normal stack is used up. The signal being handled
  // stays blocked meanwhile, so the same fault inside the callback ends the process, while another
  // of the four enters the handler again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(s, &action, nullptr);
}

void capture_fault_context(fault_kind kind, fault_info& out, uint32_t frames_to_skip) {
  ucontext_t context;
  ::getcontext(&context);
  out = fault_info{};
  out.kind = kind;
  read_registers(context, out.registers);
  // Our own frame gives the caller's return point and frame pointer; each
  // skipped frame climbs one link of the chain.
  auto frame = static_cast<uint64_t*>(__builtin_frame_address(0));
  // A caller's frame lies at a higher address, so a link that does not point upward ends the climb
  // early.
  for (uint32_t i = 0; i < frames_to_skip && frame[0] > uint64_t(reinterpret_cast<uintptr_t>(frame)); ++i)
    frame = reinterpret_cast<uint64_t*>(uintptr_t(frame[0]));
  out.registers.rbp = frame[0];
  // Once this frame has returned, the saved rbp and the return address are popped, which puts the
  // stack pointer 16 bytes above it.
  out.registers.rsp = uint64_t(reinterpret_cast<uintptr_t>(frame + 2));
  // For a 5-byte call at 0x1000 the return address is 0x1005 and rip becomes 0x1003.
  out.registers.rip = frame[1] - 2;  // inside the call instruction
}

void end_with_default_action(int signal_number) {
  if (signal_number > 0) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    // Inside the handler the signal is blocked and raise would only leave it pending; unblocking
    // it lets the default action happen now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
  }
  std::abort();
}

}  // namespace tavrin
