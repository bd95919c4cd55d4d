// Code-signing requirements: the small language that names which signatures a
// program must carry. What our signatures can show:
//   anchor apple                         signed by the system vendor
//   anchor apple generic                 signed by the vendor or under a team
//   certificate leaf[subject.OU] = "T"   signed under team T
//   certificate leaf[field.<oid>]        a certificate field: our signatures
//                                        carry none, so this never holds
// joined with "and", "or" and parentheses ("and" binds tighter).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace sorvanel_platform::codesign {

struct SigningInformation;

class Requirement {
 public:
  struct Node;

  // The requirement, or why its text does not read.
  static std::expected<Requirement, std::string> compile(std::string_view text);

  // Whether a signature with this information meets the requirement. The
  // signature's validity is checked apart (CodeSigning::check_validity).
  bool satisfied_by(const SigningInformation& info) const;

  const std::string& text() const { return text_; }

 private:
  Requirement(std::string text, std::shared_ptr<const Node> root);
  std::string text_;
  std::shared_ptr<const Node> root_;
};

}  // namespace sorvanel_platform::codesign
