#pragma once
// The gateway's support channels: fields of the public status object and the QQ numbers and
// e-mail address found in the free about text.
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qv::keys {

struct SupportInfo {
  std::string system_name;
  std::string logo;
  std::string docs_link;
  bool wechat_group_enabled = false;
  std::string wechat_group_qrcode_url_light;
  std::string wechat_group_qrcode_url_dark;
  bool qq_group_enabled = false;
  std::string qq_group_number;
  std::string qq_group_qrcode_url_light;
  std::string qq_group_qrcode_url_dark;
  std::string customer_qq;
  std::string support_email;
  std::string about_url;
};

// The unbroken run of ASCII digits after the first occurrence of `marker`, skipping whatever
// comes first; kept only with five digits or more.
std::string digits_after(std::string_view text, std::string_view marker);
// The first piece between white space and quotes/brackets/angles that holds "@" and ".".
std::string find_email(std::string_view text);
// Strips , . : ; and their full-width forms ，：； from both ends.
std::string trim_punct(std::string_view text);

// `status` is the status answer's data (any value; only an object is read), `about` the about
// text (empty when unusable), `base_url` the normalised base URL.
SupportInfo build_support_info(const json::Json& status, std::string_view about, std::string_view base_url);
json::Ordered support_info_to_json(const SupportInfo& info);

}  // namespace qv::keys
