#pragma once
// Reading the gateway's answer to a payment order: the payment address and the form fields to
// post to it (the reply itself is read by gateway::lenient_answer).
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qv::wallet {

using json::Json;

// https, http, weixin or alipay, after trimming; letter case counts.
bool is_payment_url(std::string_view text);

// The first payment address in the value: itself, then the address keys of an object, then
// its nested members; never inside arrays. Bounded by the JSON depth limit.
std::optional<std::string> find_payment_url(const Json& value);

// The form fields (an object, keys sorted, address keys left out) or null.
Json find_payment_params(const Json& value);

// The address to open: the reply's own `url` when it is a payment address, else the first
// one in its `data` (null when absent).
std::optional<std::string> payment_address(const std::optional<std::string>& url, const Json& data);

}  // namespace qv::wallet
