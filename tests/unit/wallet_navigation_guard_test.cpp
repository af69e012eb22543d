/*
 * Tests the guard that decides whether a web view may open an address. It steps in only when the
 * view is the payment view, the host contains the service domain and the path is one of the known
 * return paths. It then cancels the navigation and hands the address back, so the caller can tell
 * where the payment page wanted to return. In any other case the navigation goes ahead and no
 * address is returned.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "wallet/navigation_guard.hpp"

using namespace qv::wallet;

TEST(PaymentNavigationGuard, Table) {
  // The domain is passed in explicitly, so the table does not depend on the build settings.
  const std::string domain = "quenvara.com";
  struct Case {
    const char* label;
    std::string url;
    std::optional<std::string> returned;  // nullopt: allowed
  };
  // The returned address is the parsed form, not the input text: a missing path becomes "/" and
  // the host is put in lowercase, while the port, query and fragment stay. Paths must match
  // exactly, so "/wallet/" and "/Wallet" go ahead. The domain counts only in the host, which is
  // why "?to=quenvara.com" has no effect. View labels are exact too, including case and trailing
  // spaces.
  const Case cases[] = {
      // The seven return paths on the service domain are cancelled in the payment view.
      {"payment", "https://quenvara.com/", "https://quenvara.com/"},
      {"payment", "https://quenvara.com", "https://quenvara.com/"},
      {"payment", "https://quenvara.com/login", "https://quenvara.com/login"},
      {"payment", "https://quenvara.com/topup", "https://quenvara.com/topup"},
      {"payment", "https://quenvara.com/wallet?trade=1", "https://quenvara.com/wallet?trade=1"},
      {"payment", "https://quenvara.com/sign-in#x", "https://quenvara.com/sign-in#x"},
      {"payment", "https://quenvara.com/user/login", "https://quenvara.com/user/login"},
      {"payment", "https://quenvara.com/api/subscription/epay/return?out_trade_no=9",
       "https://quenvara.com/api/subscription/epay/return?out_trade_no=9"},
      // Port, scheme, sub-domains, look-alike hosts and host case do not matter.
      {"payment", "https://quenvara.com:8443/login", "https://quenvara.com:8443/login"},
      {"payment", "http://quenvara.com/wallet", "http://quenvara.com/wallet"},
      {"payment", "https://pay.quenvara.com/topup", "https://pay.quenvara.com/topup"},
      {"payment", "https://quenvara.com.cn/topup", "https://quenvara.com.cn/topup"},
      {"payment", "https://WWW.Quenvara.Com/wallet", "https://www.quenvara.com/wallet"},
      // Every other path goes ahead: trailing slash, case, sub-paths.
      {"payment", "https://quenvara.com/wallet/", std::nullopt},
      {"payment", "https://quenvara.com/Wallet", std::nullopt},
      {"payment", "https://quenvara.com/topup/index", std::nullopt},
      {"payment", "https://quenvara.com/api/user/pay", std::nullopt},
      // The provider's pages, the blank page, our own payment page, URLs without host.
      {"payment", "https://pay.provider.example/submit.php", std::nullopt},
      {"payment", "https://pay.provider.example/wallet", std::nullopt},
      {"payment", "https://pay.provider.example/return?to=quenvara.com", std::nullopt},
      {"payment", "about:blank", std::nullopt},
      {"payment", "quenvara://localhost/payment.html", std::nullopt},
      {"payment", "http://127.0.0.1:1430/payment.html", std::nullopt},
      {"payment", "data:text/html,quenvara.com", std::nullopt},
      {"payment", "not a url", std::nullopt},
      // Other views are never touched.
      {"main", "https://quenvara.com/wallet", std::nullopt},
      {"balance-hud", "https://quenvara.com/", std::nullopt},
      {"Payment", "https://quenvara.com/login", std::nullopt},
      {"payment ", "https://quenvara.com/login", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = payment_navigation_guard(c.label, c.url, domain);
    // One expected value covers both fields, because an address is returned exactly when the
    // navigation is cancelled.
    EXPECT_EQ(d.allow, !c.returned.has_value()) << c.label << " " << c.url;
    EXPECT_EQ(d.returned_url, c.returned) << c.label << " " << c.url;
  }
}

TEST(PaymentNavigationGuard, UsesTheBuiltInServiceDomain) {
  // Building the address from the setting keeps this test valid if the service domain changes.
  const std::string url = std::string("https://") + qv::build::kServiceDomain + "/wallet";
  EXPECT_FALSE(payment_navigation_guard("payment", url).allow);
  EXPECT_TRUE(payment_navigation_guard("main", url).allow);
  EXPECT_TRUE(payment_navigation_guard("payment", "https://quenvara.com/wallet", "").allow);
}
