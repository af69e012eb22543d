/*
 * Builds the Plugin values that connect the shell to a later launch, to the default programs and
 * to process control. The operations are lambdas without captures: what they need arrives in the
 * PluginCall, and each path answers the responder once. Failures are answered with reject and
 * return at once.
 */
#include "shell/plugins.hpp"

#include <limits>

#include "shell/navigation.hpp"

namespace qv::shell::plugins {

Plugin single_instance(std::function<void(App&, std::vector<std::string>, std::string)> callback) {
  Plugin p;
  p.name = "single-instance";
  p.on_second_instance = std::move(callback);
  return p;
}

Plugin opener(bool intercept_links) {
  Plugin p;
  p.name = "opener";
  // The flag is only recorded on the plugin; open_url works the same with or without it.
  p.intercept_links = intercept_links;
  p.operations.push_back({"plugin:opener|open_url", [](PluginCall call) {
                            auto url = call.text("url");
                            if (!url) return call.responder.reject(url.error());
                            static const config::Scope kNoScope;
                            // Without a capability list a default-made scope stands in; as long as
                            // that has no allow entries, check_opener_scope refuses every address.
                            const config::Scope& scope = call.acl ? call.acl->scope("opener") : kNoScope;
                            if (auto s = check_opener_scope(*url, scope); !s) return call.responder.reject(s.error());
                            if (call.app == nullptr) return call.responder.reject("no application to open the address with");
                            if (auto s = call.app->open_with_default_handler(*url); !s)
                              return call.responder.reject(s.error());
                            call.responder.resolve(nullptr);
                          }});
  return p;
}

Plugin process() {
  Plugin p;
  p.name = "process";
  p.operations.push_back({"plugin:process|exit", [](PluginCall call) {
                            int code = 0;
                            // Only a missing "code" means 0; an explicit null is not an integer
                            // and is rejected.
                            if (call.args.is_object() && call.args.contains("code")) {
                              const auto& c = call.args["code"];
                              // The range is tested in 64 bits before the cast, so 2147483648 is
                              // rejected rather than narrowed to a negative int.
                              if (!c.is_number_integer() || c.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                                  c.get<std::int64_t>() > std::numeric_limits<int>::max())
                                return call.responder.reject(call.invalid("code", "expected i32"));
                              code = static_cast<int>(c.get<std::int64_t>());
                            }
                            // The answer goes out before exit is called, because afterwards the
                            // page may no longer be there to receive it.
                            call.responder.resolve(nullptr);
                            if (call.app) call.app->exit(code);
                          }});
  p.operations.push_back({"plugin:process|restart", [](PluginCall call) {
                            // Answered first for the same reason as in exit.
                            call.responder.resolve(nullptr);
                            if (call.app) call.app->restart();
                          }});
  return p;
}

}  // namespace qv::shell::plugins
