#pragma once
// Reading the gateway's answer to a payment order: the reply record, the payment address and
// the form fields to post to it.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qv::wallet {

using json::Json;

// The reply of both payment endpoints. Unknown members are ignored; a known member given
// twice or of the wrong type makes the reply unreadable.
struct PaymentResponse {
  bool success = false;
  std::optional<std::string> message;
  Json data;  // null when absent
  std::optional<std::string> url;
};

std::optional<PaymentResponse> decode_payment_response(std::string_view body);

// https, http, weixin or alipay, after trimming; letter case counts.
bool is_payment_url(std::string_view text);

// False for the twelve member names that hold a payment address.
bool params_key_filter(std::string_view name);

// The first payment address in the value: itself, then the address keys of an object, then
// its nested members; never inside arrays. Bounded by the JSON depth limit.
std::optional<std::string> find_payment_url(const Json& value);

// The form fields (an object, keys sorted, address keys left out) or null.
Json find_payment_params(const Json& value);

// The address to open: the reply's own `url` when it is a payment address, else the first
// one in `data`.
std::optional<std::string> payment_address(const PaymentResponse& reply);

}  // namespace qv::wallet
