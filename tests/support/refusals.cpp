/*
 * Decides from an errno or a command's message whether this machine refused a request, and words
 * the reason for skipping. Both ways use one list of errnos, so an entry added there widens both.
 */
#include "support/refusals.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace quillon::testing {
namespace {

constexpr int refusals[] = {EPERM, EACCES, ENOSYS, EINVAL, ENOSPC};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool is_refusal(int error) {
  for (int refused : refusals) {
    if (error == refused) return true;
  }
  return false;
}

std::string refusal(const std::string& what, int error) {
  if (!is_refusal(error)) return "";
  return "this machine refuses " + what + ": " + std::strerror(error);
}

std::string refusal_in(const std::string& what, const std::string& said) {
  const std::string words = lower(said);
  // mount's own words for EPERM to a user without the privilege.
  bool refused = words.find("must be superuser") != std::string::npos;
  // For example, "unshare: Operation not permitted" matches the text of EPERM.
  for (int error : refusals)
    refused = refused || words.find(lower(std::strerror(error))) != std::string::npos;
  if (!refused) return "";
  // Without a line feed, find gives npos and the whole message is kept.
  return "this machine refuses " + what + ": " + said.substr(0, said.find('\n'));
}

}  // namespace quillon::testing
