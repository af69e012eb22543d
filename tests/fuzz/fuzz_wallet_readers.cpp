// The wallet's readers of loosely typed answers: payment and redemption replies, orders,
// plans and the number readers.
#include "fuzz_support.hpp"
#include "support/json.hpp"
#include "wallet/payment.hpp"
#include "wallet/records.hpp"
#include "wallet/values.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (auto reply = wallet::decode_payment_response(text)) {
    (void)wallet::payment_address(*reply);
    (void)wallet::find_payment_params(reply->data).dump();
  }
  (void)wallet::decode_redeem_response(text);
  auto value = json::parse_json(text);
  if (!value) return 0;
  for (const auto& r : wallet::parse_payment_records(&*value)) (void)wallet::to_json(r).dump();
  (void)wallet::read_total(&*value);
  for (const auto& p : wallet::parse_plans(&*value)) (void)wallet::to_json(p).dump();
  (void)wallet::read_number(*value);
  (void)wallet::parse_number_map(&*value);
  (void)wallet::parse_amount_list(&*value);
  (void)wallet::parse_embedded_json(&*value);
  return 0;
}
