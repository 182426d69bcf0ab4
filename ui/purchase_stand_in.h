// ui/purchase_stand_in.h: the purchase windows (dialogs 4100..4102) come
// in a later version. Until then their opener is a named stand-in that
// records its call in the client's stand-in log
// (client/core/client_stand_ins.h) as
// "offer_purchase(kind,amount,product)" and offers nothing; the worn
// powers (of the wearing code, also later) read as none, and their sight
// value as 0.
//
// Threads: the window thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tavrin {

struct purchase_request {
  std::array<uint8_t, 16> vendor{};  // all zero: the central bank
  uint32_t amount = 0;
  std::string product;               // 8-bit, at most 32 bytes
  uint32_t kind = 0;                 // 1 pay, 2 buy an object, 3 leave a blocking
};

void offer_purchase(const purchase_request& request);
uint32_t worn_powers();
double worn_sight_value();

}  // namespace tavrin
