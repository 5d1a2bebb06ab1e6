// Stand-in for the host storage API library.
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "downstream.h"
#include "stsapi_standin.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

extern "C" {
// Gives the plug-in a table of function pointers, one per host slot, each generated at compile
// time from the slot's signature. A call through the table is turned into a Call with widened
// arguments and copied texts, then goes to dispatch(), which records it, runs the slot's handler
// and writes the answer back into the record. Handlers, record and flags live in one State, which
// the control functions change directly. sts_api shows the table only after a successful sts_init
// and while the table is available, so code that changes either flag must call publish()
// afterwards.
VADER_HOST_API void* const* sts_api = nullptr;
}

namespace stsapi_standin {

void drop_downstream();  // downstream.cpp

namespace {

using vader::HostOp;
using vader::kHostSlotCount;

struct State {
  std::array<Handler, kHostSlotCount> handlers;
  std::vector<Call> calls;  // the latest calls: between kKeptCalls and twice that
  std::array<uint64_t, kHostSlotCount> counts{};
  uint64_t total = 0;
  uint32_t init_status = 0;
  bool table_available = true;
  bool recording = true;
  bool initialised = false;
  int init_count = 0;
  int terminate_count = 0;
  uint64_t last_version = 0;
  std::string last_path;
  // Starts above zero so that a handle made up here is not null: 0x1000, then 0x1001, and from
  // 0x1000 again after reset().
  uint64_t next_handle = 0x1000;
};

State& state() {
  static State s;
  return s;
}

// Signed values are sign-extended, so an int of -1 is recorded as 0xFFFFFFFFFFFFFFFF.
template <typename T>
uint64_t widen(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// Copies the text now, because the caller's memory may be gone when a test reads the record. A
// null pointer leaves the text empty, and args[i] tells the two apart.
template <typename T>
void keep_text(Call& call, int i, T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    if (value != nullptr) call.texts[i] = value;
  } else if constexpr (std::is_same_v<T, sts_lsu_ref*>) {
    if (value != nullptr) {
      call.texts[i] = field_text(value->lsu_name, sizeof value->lsu_name);
    }
  } else if constexpr (std::is_same_v<T, sts_image_def*>) {
    if (value != nullptr) call.texts[i] = image_name(*value);
  }
}

// Without a handler, out handles receive a fresh handle.
template <typename T>
void default_out(T value) {
  if constexpr (std::is_same_v<T, sts_handle_t*>) {
    if (value != nullptr) {
      *value = reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(state().next_handle++));
    }
  }
}

uint32_t dispatch(Call& call) {
  State& s = state();
  if (s.recording) {
    // Dropping the oldest half at once keeps the cost of a call constant.
    if (s.calls.size() >= 2 * kKeptCalls) {
      // With 128 calls kept, the next one drops the oldest 64 and is then added, leaving 65.
      s.calls.erase(s.calls.begin(), s.calls.begin() + static_cast<std::ptrdiff_t>(kKeptCalls));
    }
    ++s.counts[call.slot];
    call.number = ++s.total;
    // Recorded before the handler runs, so calls made by the handler come after it and the handler
    // finds its own call in calls(), with status still 0.
    s.calls.push_back(call);
  }
  const Handler& h = s.handlers[call.slot];
  uint32_t status = h ? h(call) : 0;
  // The record is the last one unless the handler made calls of its own
  // (or cleared the record).
  if (call.number != 0) {
    // Searched by number because nested calls may have moved the record's elements. If call 5's
    // handler makes call 6, the search passes 6 and stops at 5. A call already dropped gets no
    // status.
    for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it) {
      if (it->number == call.number) {
        it->status = status;
        break;
      }
    }
  }
  return status;
}

template <int Slot, typename Fn>
struct Thunk;

template <int Slot, typename... A>
struct Thunk<Slot, uint32_t (*)(A...)> {
  static uint32_t fn(A... a) {
    Call call;
    call.slot = Slot;
    call.nargs = static_cast<int>(sizeof...(A));
    // The comma folds run left to right, so i is the argument's position in both args and texts.
    int i = 0;
    ((call.args[i] = widen(a), keep_text(call, i, a), ++i), ...);
    // Only for slots without a handler: an installed handler must fill the out arguments itself.
    if (!state().handlers[Slot]) (default_out(a), ...);
    return dispatch(call);
  }
};

// Slots that the plug-in never calls answer like an unprogrammed slot.
uint32_t unused_slot(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

template <int Slot, typename = void>
struct SlotEntry {
  static void* address() { return reinterpret_cast<void*>(&unused_slot); }
};

// Chosen when HostOp<Slot> has a Fn type; otherwise substitution fails quietly and the slot gets
// unused_slot.
template <int Slot>
struct SlotEntry<Slot, std::void_t<typename HostOp<Slot>::Fn>> {
  static void* address() {
    return reinterpret_cast<void*>(&Thunk<Slot, typename HostOp<Slot>::Fn>::fn);
  }
};

template <int... Slots>
std::array<void*, kHostSlotCount> make_table(std::integer_sequence<int, Slots...>) {
  return {SlotEntry<Slots>::address()...};
}

std::array<void*, kHostSlotCount>& table() {
  // Built once and never moved, so a table pointer stays good across reset() and sts_terminate().
  static std::array<void*, kHostSlotCount> t =
      make_table(std::make_integer_sequence<int, kHostSlotCount>());
  return t;
}

void publish() {
  State& s = state();
  sts_api = (s.initialised && s.table_available) ? table().data() : nullptr;
}

}  // namespace

void reset() {
  State& s = state();
  // Assigned in place, so the reference calls() returned stays valid but now shows an empty
  // record.
  s = State();
  drop_downstream();
  publish();
}

void set_init_status(uint32_t status) { state().init_status = status; }

void set_handler(int slot, Handler handler) {
  if (slot >= 0 && slot < kHostSlotCount) state().handlers[slot] = std::move(handler);
}

void set_table_available(bool available) {
  state().table_available = available;
  publish();
}

void set_recording(bool on) { state().recording = on; }

const std::vector<Call>& calls() { return state().calls; }
void clear_calls() { state().calls.clear(); }

uint64_t call_count() { return state().total; }
uint64_t call_count(int slot) {
  return slot >= 0 && slot < kHostSlotCount ? state().counts[slot] : 0;
}

std::vector<Call> calls_of(int slot) {
  std::vector<Call> out;
  for (const Call& c : state().calls) {
    if (c.slot == slot) out.push_back(c);
  }
  return out;
}

int init_count() { return state().init_count; }
int terminate_count() { return state().terminate_count; }
uint64_t last_init_version() { return state().last_version; }
std::string last_init_path() { return state().last_path; }

void* const* dispatch_table() { return table().data(); }

const char* operation_name(int slot) {
  for (const vader::HostOperationName& op : vader::kHostOperationNames) {
    if (op.slot == slot) return op.name;
  }
  return "";
}

}  // namespace stsapi_standin

extern "C" {

VADER_HOST_API uint32_t sts_init(uint64_t host_version, const char* host_path) {
  using namespace stsapi_standin;
  State& s = state();
  s.init_count++;
  s.last_version = host_version;
  s.last_path = host_path != nullptr ? host_path : "";
  // The attempt is already counted above, so tests see failed ones too. A failure leaves the
  // initialised flag and sts_api as they were.
  if (s.init_status != 0) return s.init_status;
  s.initialised = true;
  publish();
  return 0;
}

VADER_HOST_API uint32_t sts_terminate(void) {
  using namespace stsapi_standin;
  State& s = state();
  s.terminate_count++;
  // Handlers and record are kept, so a later sts_init goes on with the same programming.
  s.initialised = false;
  publish();
  return 0;
}

VADER_HOST_API uint32_t sts_notinit(void) { return vader::kStatusNotInitialized; }

}  // extern "C"
