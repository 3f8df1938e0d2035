// The machine-wide discovery folder and the port of a listener's address.
#include <charconv>
#include <string>

#include "pkg/process/servicediscovery/names.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/strings/quote/quote.h"
#include "whitelabels/whitelabel.h"

namespace servicediscovery {

errors::Result<std::int32_t> ParsePort(std::string_view address) {
  // Searching from the right keeps the colons of an IPv6 host out of the port. "host:" passes this
  // check with an empty text, which is refused further down as invalid syntax.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return errors::Failf("invalid addr. expected host:port");
  std::string_view text = address.substr(colon + 1);
  // Quoted before the sign is stripped, so an error shows the text as it was given.
  const std::string quoted = quote::Quote(text);
  // A leading '+' is accepted, as the usual integer parsers accept it.
  std::string_view digits = text;
  // std::from_chars takes a leading '-' but no '+', hence the removal of one '+' by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int32_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 10);
  // For a number that does not fit, from_chars still moves end past its digits. So "2147483648" is
  // out of range, while "2147483648x" stops before the 'x' and falls through to invalid syntax.
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    return errors::Failf("strconv.ParseInt: parsing {}: value out of range", quoted);
  }
  // With its '+' gone, "+-5" would parse as -5, so that pair of signs is refused here. A plain
  // "-5" is accepted and returns -5.
  if (digits.empty() || digits.starts_with("+") || (text.starts_with('+') && digits.starts_with('-')) ||
      ec != std::errc() || end != digits.data() + digits.size()) {
    return errors::Failf("strconv.ParseInt: parsing {}: invalid syntax", quoted);
  }
  return port;
}

localpath::LPath GetSystemwideServiceDiscovery(const whitelabels::Whitelabel& brand) {
  return brand.ProgramDataPath().Join("ServiceDiscovery");
}

}  // namespace servicediscovery
