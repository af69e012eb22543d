#include "wallet/payment.hpp"

#include <array>

#include "support/text.hpp"
#include "wallet/values.hpp"

namespace qv::wallet {
namespace {

constexpr std::array<std::string_view, 12> kAddressKeys{
    "url",         "pay_url",    "payUrl", "pay_link", "payLink",  "payment_url",
    "paymentUrl",  "qrcode",     "qr_code", "qrCode",  "code_url", "codeUrl"};
constexpr std::array<std::string_view, 5> kNestedKeys{"data", "params", "form", "payload", "result"};
constexpr std::array<std::string_view, 4> kParamsKeys{"params", "data", "form", "payload"};

std::optional<std::string> find_payment_url_at(const Json& value, std::size_t depth) {
  if (depth > json::kMaxDepth) return std::nullopt;
  if (auto s = value_to_id_string(value); s && is_payment_url(*s)) return s;
  if (!value.is_object()) return std::nullopt;
  for (auto key : kAddressKeys) {
    if (const Json* m = member(value, key)) {
      if (auto s = value_to_id_string(*m); s && is_payment_url(*s)) return s;
    }
  }
  for (auto key : kNestedKeys) {
    if (const Json* m = member(value, key)) {
      if (auto s = find_payment_url_at(*m, depth + 1)) return s;
    }
  }
  return std::nullopt;
}

// False for the twelve member names that hold a payment address.
bool params_key_filter(std::string_view name) {
  for (auto key : kAddressKeys) {
    if (name == key) return false;
  }
  return true;
}

Json filtered_copy(const Json& object) {
  Json out = Json::object();
  for (const auto& [key, value] : object.items()) {
    if (params_key_filter(key)) out[key] = value;
  }
  return out;
}

}  // namespace

bool is_payment_url(std::string_view text) {
  std::string_view t = text::trim(text);
  for (std::string_view scheme : {"https://", "http://", "weixin://", "alipay://"}) {
    if (t.starts_with(scheme)) return true;
  }
  return false;
}

std::optional<std::string> find_payment_url(const Json& value) { return find_payment_url_at(value, 0); }

Json find_payment_params(const Json& value) {
  for (auto key : kParamsKeys) {
    const Json* m = member(value, key);
    if (m && m->is_object()) {
      Json copy = filtered_copy(*m);
      if (!copy.empty()) return copy;
    }
  }
  if (value.is_object()) {
    Json copy = filtered_copy(value);
    if (!copy.empty()) return copy;
  }
  return nullptr;
}

std::optional<std::string> payment_address(const std::optional<std::string>& url, const Json& data) {
  // Only a payment address may be opened in the payment view: a top-level url of any other
  // kind (a script, data or file address, a relative path) is passed over like a blank one.
  if (url && !text::is_blank(*url) && is_payment_url(*url)) return url;
  return find_payment_url(data);
}

}  // namespace qv::wallet
