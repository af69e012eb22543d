// The wallet's readers of loosely typed answers: the lenient reply and its payment address, orders,
// plans and the number readers.
#include "fuzz_support.hpp"
#include "gateway/reply.hpp"
#include "support/json.hpp"
#include "wallet/payment.hpp"
#include "wallet/records.hpp"
#include "wallet/values.hpp"

using namespace qv;

// The same bytes are tried twice, as the body of a 200 reply and then as bare JSON, so input
// refused by one reading still exercises the other. Results are thrown away: the property is that
// nothing crashes and that records which were kept can be written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  gateway::HttpResponse answer;
  answer.status = 200;
  answer.body = std::string(text);
  if (auto reply = gateway::lenient_answer(answer, {"U", "R", true, true})) {
    // A reply without data is handed on as JSON null, so both readers below also meet that case.
    const json::Json data = reply->data ? json::to_json(*reply->data) : json::Json(nullptr);
    (void)wallet::payment_address(reply->url, data);
    (void)wallet::find_payment_params(data).dump();
  }
  auto value = json::parse_json(text);
  // Reached whether or not the lenient reading above succeeded.
  if (!value) return 0;
  for (const auto& r : wallet::parse_payment_records(&*value)) (void)wallet::payment_record_to_json(r).dump();
  (void)wallet::read_total(&*value);
  for (const auto& p : wallet::parse_plans(&*value)) (void)wallet::subscription_plan_to_json(p).dump();
  (void)wallet::read_number(*value);
  (void)wallet::parse_number_map(&*value);
  (void)wallet::parse_amount_list(&*value);
  (void)wallet::parse_embedded_json(&*value);
  return 0;
}
