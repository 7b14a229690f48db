// The page API bundle as the backends inject it.
#include <string>
#include <string_view>

#include "frame/backend.h"

// The bytes of page_api.js, compiled in by the backend's library.
extern const std::string_view frame_page_api_page_api_js;

namespace frame {

const std::string& page_api_bundle(bool global_api) {
  // page_api.js is one function expression of the global-API switch.
  static const std::string with_global = std::string(frame_page_api_page_api_js) + "(true);\n";
  static const std::string without_global = std::string(frame_page_api_page_api_js) + "(false);\n";
  return global_api ? with_global : without_global;
}

}  // namespace frame
