/*
 * Turns requirement text into a tree and evaluates that tree against a program's signing
 * information. Compiling runs in two stages: a tokenizer splits the text, then a recursive descent
 * parser, with one method for each precedence level, builds the nodes; either stage stops at the
 * first error. The nodes are immutable and shared, so copies of a Requirement point at the same
 * tree. Evaluation reads only the vendor flag and the team identifier.
 */
#include "platform/codesign/requirement.h"

#include <cctype>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/codesign/signing.h"

namespace sorvanel_platform::codesign {

// One node of the tree: a test on the signature, or two subtrees joined. The parser makes an And
// or Or only after both sides have parsed, so holds() follows their pointers without a null check.
struct Requirement::Node {
  struct AnchorVendor {};
  struct AnchorGeneric {};
  struct Team {
    std::string team;
  };
  struct Field {};
  struct And {
    std::shared_ptr<const Node> left, right;
  };
  struct Or {
    std::shared_ptr<const Node> left, right;
  };
  std::variant<AnchorVendor, AnchorGeneric, Team, Field, And, Or> what;

  // The node's type selects one of the branches below. And and Or recurse, and skip the right side
  // when the left one already decides.
  bool holds(const SigningInformation& info) const {
    return std::visit(
        [&](const auto& n) -> bool {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, AnchorVendor>) return info.vendor;
          if constexpr (std::is_same_v<T, AnchorGeneric>) return info.vendor || info.team_identifier.has_value();
          // An empty optional never equals a string, so a program without a team fails this test.
          if constexpr (std::is_same_v<T, Team>) return info.team_identifier == n.team;
          if constexpr (std::is_same_v<T, Field>) return false;
          if constexpr (std::is_same_v<T, And>) return n.left->holds(info) && n.right->holds(info);
          if constexpr (std::is_same_v<T, Or>) return n.left->holds(info) || n.right->holds(info);
        },
        what);
  }
};

namespace {

using NodePtr = std::shared_ptr<const Requirement::Node>;

// Words, quoted strings and the punctuation ( ) [ ] = as separate tokens.
struct Token {
  // The kind keeps a quoted "and" or ")" from acting as an operator, since word() and punct() test
  // it along with the text.
  enum Kind { Word, Quoted, Punct } kind;
  std::string text;
};

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
      tokens.push_back({Token::Punct, std::string(1, c)});
      ++i;
    } else if (c == '"') {
      // There is no escape character: the next quote ends the string, and the spaces and
      // punctuation before it are kept as they stand.
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) return std::unexpected("unterminated string");
      tokens.push_back({Token::Quoted, std::string(text.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else {
      std::size_t end = i;
      // A word runs up to a space, a quote or punctuation, so leaf[subject.OU] becomes four
      // tokens: leaf, [, subject.OU and ]. The dot stays inside the word.
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
             std::string_view("()[]=\"").find(text[end]) == std::string_view::npos) {
        ++end;
      }
      tokens.push_back({Token::Word, std::string(text.substr(i, end - i))});
      i = end;
    }
  }
  return tokens;
}

// Walks the tokens once, with pos_ as the cursor. word() and punct() advance only on a match, so a
// failed try leaves the position intact for the next alternative and for the error text.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::expected<NodePtr, std::string> parse() {
    auto root = disjunction();
    if (!root) return root;
    // Tokens left after a complete expression, as in "anchor apple anchor", make the whole text an
    // error; otherwise the tail would be ignored in silence.
    if (pos_ != tokens_.size()) return std::unexpected("unexpected \"" + tokens_[pos_].text + "\"");
    return root;
  }

 private:
  bool word(std::string_view w) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::Word && tokens_[pos_].text == w) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool punct(char c) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::Punct && tokens_[pos_].text[0] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string next_text() const { return pos_ < tokens_.size() ? "\"" + tokens_[pos_].text + "\"" : "the end"; }

  // Takes whole conjunctions as its operands, which is what makes "and" bind tighter: "a or b and
  // c" becomes Or(a, And(b, c)). Repeated operators group to the left.
  std::expected<NodePtr, std::string> disjunction() {
    auto left = conjunction();
    while (left && word("or")) {
      auto right = conjunction();
      if (!right) return right;
      left = std::make_shared<const Requirement::Node>(Requirement::Node{Requirement::Node::Or{*left, *right}});
    }
    return left;
  }

  std::expected<NodePtr, std::string> conjunction() {
    auto left = primary();
    while (left && word("and")) {
      auto right = primary();
      if (!right) return right;
      left = std::make_shared<const Requirement::Node>(Requirement::Node{Requirement::Node::And{*left, *right}});
    }
    return left;
  }

  std::expected<NodePtr, std::string> primary() {
    using Node = Requirement::Node;
    if (punct('(')) {
      // Parentheses start again at the loosest level, so "(a or b) and c" becomes And(Or(a, b),
      // c).
      auto inner = disjunction();
      if (!inner) return inner;
      if (!punct(')')) return std::unexpected("expected \")\" before " + next_text());
      return inner;
    }
    if (word("anchor")) {
      if (!word("apple")) return std::unexpected("expected \"apple\" before " + next_text());
      // "generic" has to be tried before the plain form is returned, or it would be left over and
      // fail the parse.
      if (word("generic")) return std::make_shared<const Node>(Node{Node::AnchorGeneric{}});
      return std::make_shared<const Node>(Node{Node::AnchorVendor{}});
    }
    if (word("certificate")) {
      if (!word("leaf") || !punct('[')) return std::unexpected("expected \"leaf[\" before " + next_text());
      if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Word) {
        return std::unexpected("expected a certificate key before " + next_text());
      }
      const std::string key = tokens_[pos_++].text;
      if (!punct(']')) return std::unexpected("expected \"]\" before " + next_text());
      if (key == "subject.OU") {
        if (!punct('=') || pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Quoted) {
          return std::unexpected("expected = \"team\" before " + next_text());
        }
        return std::make_shared<const Node>(Node{Node::Team{tokens_[pos_++].text}});
      }
      // "field." is 6 characters long, so the size test demands something after the dot. What
      // follows is not stored, as the node's answer does not depend on it.
      if (key.starts_with("field.") && key.size() > 6) return std::make_shared<const Node>(Node{Node::Field{}});
      return std::unexpected("unknown certificate key \"" + key + "\"");
    }
    return std::unexpected("unexpected " + next_text());
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

Requirement::Requirement(std::string text, std::shared_ptr<const Node> root)
    : text_(std::move(text)), root_(std::move(root)) {}

// Only text that parsed in full yields a Requirement, so root_ is set and satisfied_by() can use
// it directly.
std::expected<Requirement, std::string> Requirement::compile(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected("Bad requirement: " + tokens.error());
  auto root = Parser(std::move(*tokens)).parse();
  if (!root) return std::unexpected("Bad requirement: " + root.error());
  return Requirement(std::string(text), std::move(*root));
}

bool Requirement::satisfied_by(const SigningInformation& info) const { return root_->holds(info); }

}  // namespace sorvanel_platform::codesign
