/*
 * Wraps a pugixml tree in a document that owns it and light element handles that point into it.
 * The three loaders meet in LoadText, which settles the encoding, parses and checks for a single
 * root; LoadFile and LoadUrl only obtain the bytes first. A loader that gives up goes through
 * Fail, so the caller finds either a whole document or an empty one with a reason. Queries and
 * edits run on the handles, and ToText turns the tree back into UTF-8 text for SaveFile.
 */
#include "common/platform/xml.h"

#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <new>
#include <sstream>
#include <system_error>

#include "common/platform/files.h"
#include "common/platform/http.h"
#include "common/platform/text.h"

namespace velor::platform {

namespace {

// Rewraps the raw pointer a handle stores, which lets the header manage with forward declarations
// of pugixml's types.
pugi::xml_node Node(pugi::xml_node_struct* p) { return pugi::xml_node(p); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Judges by two bytes: FF FE and FE FF are byte order marks, 3C 00 and 00 3C are "<" in little-
// and big-endian UTF-16, and 00 00 can begin big-endian UTF-32. Little-endian UTF-32 begins with
// the same pair as little-endian UTF-16, so it is caught too.
bool LooksLikeUtf16OrWider(std::string_view b) {
  if (b.size() < 2) return false;
  const auto c0 = static_cast<unsigned char>(b[0]);
  const auto c1 = static_cast<unsigned char>(b[1]);
  return (c0 == 0xFF && c1 == 0xFE) || (c0 == 0xFE && c1 == 0xFF) || (c0 == '<' && c1 == 0) ||
         (c0 == 0 && (c1 == '<' || c1 == 0));
}

// Names under which the Korean code page CP949 (a superset of EUC-KR) is
// declared.
constexpr std::array<std::string_view, 14> kCp949Names = {
    "euc-kr",         "euckr",     "cp949",     "ms949",   "windows-949", "x-windows-949",
    "ks_c_5601-1987", "ks_c_5601", "ksc5601",   "ksc_5601", "uhc",        "x-uhc",
    "korean",         "csksc56011987"};
// ASCII is a subset of UTF-8, so bodies declared as ASCII need no conversion, only the same
// validity check.
constexpr std::array<std::string_view, 5> kUtf8Names = {"utf-8", "utf8", "us-ascii", "ascii", ""};
constexpr std::array<std::string_view, 4> kLatin1Names = {"iso-8859-1", "iso_8859-1", "latin1",
                                                          "l1"};

// The comparison is exact, so table entries must be lower case, as DeclaredXmlEncoding returns
// them.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// pugixml hands its output over in pieces; they are appended in order.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

}  // namespace

// For <?xml version="1.0" encoding="EUC-KR"?> the word is found at 20, the value starts at 30, its
// closing quote is at 36, and "euc-kr" is returned. A malformed declaration gives an empty string,
// not an error.
std::string DeclaredXmlEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The blank after "<?xml" tells the declaration from other instructions such as
  // <?xml-stylesheet; the size test keeps bytes[5] in range.
  if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !IsBlank(bytes[5])) return {};
  const size_t end = bytes.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = bytes.substr(0, end);
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  // 8 is the length of "encoding".
  size_t i = at + 8;
  while (i < decl.size() && IsBlank(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && IsBlank(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char quote = decl[i++];
  const size_t close = decl.find(quote, i);
  if (close == std::string_view::npos) return {};
  return text::ToLowerAscii(text::Trim(decl.substr(i, close - i)));
}

// ---- XmlElement ----

std::string XmlElement::Name() const { return node_ ? Node(node_).name() : std::string(); }

std::vector<XmlAttribute> XmlElement::Attributes() const {
  std::vector<XmlAttribute> out;
  if (!node_) return out;
  for (pugi::xml_attribute a : Node(node_).attributes()) out.push_back({a.name(), a.value()});
  return out;
}

// An absent attribute gives nullopt, while one that is present but empty gives an empty string.
std::optional<std::string> XmlElement::Attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  for (pugi::xml_attribute a : Node(node_).attributes()) {
    if (name == a.name()) return std::string(a.value());
  }
  return std::nullopt;
}

// Goes down to a first child before moving on to siblings. For <a>x<b>y</b>z</a> it takes x,
// enters b for y, climbs back to b, steps to z and returns "xyz".
std::string XmlElement::Text() const {
  std::string out;
  if (!node_) return out;
  const pugi::xml_node top = Node(node_);
  // Walked without recursion: documents may nest deeply.
  pugi::xml_node n = top.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != top && !n.next_sibling()) n = n.parent();
    // Having climbed back to the starting element, the walk must stop, or it would go on into that
    // element's own siblings.
    if (!n || n == top) break;
    n = n.next_sibling();
  }
  return text::Trim(out);
}

std::vector<XmlElement> XmlElement::SelectNodes(std::string_view xpath) const {
  std::vector<XmlElement> out;
  if (!node_) return out;
  try {
    // pugixml wants a terminated string, which a string_view does not promise, hence the copy.
    const pugi::xpath_query query(std::string(xpath).c_str());
    const pugi::xpath_node_set set = query.evaluate_node_set(Node(node_));
    out.reserve(set.size());
    for (const pugi::xpath_node& x : set) {
      // A match on an attribute has a null node(), and a match on text has another node type; both
      // are passed over.
      if (x.node() && x.node().type() == pugi::node_element) {
        out.push_back(XmlElement(x.node().internal_object()));
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::vector<XmlElement> XmlElement::Children() const {
  std::vector<XmlElement> out;
  if (!node_) return out;
  for (pugi::xml_node c : Node(node_).children()) {
    if (c.type() == pugi::node_element) out.push_back(XmlElement(c.internal_object()));
  }
  return out;
}

XmlElement XmlElement::AppendChild(std::string_view name) {
  if (!node_) return {};
  pugi::xml_node c = Node(node_).append_child(std::string(name).c_str());
  return XmlElement(c.internal_object());
}

void XmlElement::SetAttribute(std::string_view name, std::string_view value) {
  if (!node_) return;
  pugi::xml_node n = Node(node_);
  const std::string key(name);
  pugi::xml_attribute a = n.attribute(key.c_str());
  if (!a) a = n.append_attribute(key.c_str());
  a.set_value(std::string(value).c_str());
}

// Replaces only what stands before the first child element: "old<b/>tail" set to "new" becomes
// "new<b/>tail".
void XmlElement::SetText(std::string_view text_value) {
  if (!node_) return;
  pugi::xml_node n = Node(node_);
  while (pugi::xml_node c = n.first_child()) {
    if (c.type() == pugi::node_element) break;
    n.remove_child(c);
  }
  pugi::xml_node t = n.prepend_child(pugi::node_pcdata);
  t.set_value(std::string(text_value).c_str());
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete pugi::xml_document
// to delete it.
XmlDocument::~XmlDocument() = default;
// The tree changes owner without being copied, so handles into it stay valid with the new
// document. The source is left without a tree and must be assigned to before it is loaded or
// queried again.
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

// Returning false lets a loader report and leave in one statement. transfer_error_ is not touched,
// so LoadUrl can set it first.
bool XmlDocument::Fail(std::string why) {
  doc_->reset();
  error_ = std::move(why);
  return false;
}

bool XmlDocument::LoadFile(const std::filesystem::path& path) {
  // Documents come from cards and from folders others can write: a FIFO or a
  // device in a document's place must not hang the reader.
  int error_number = 0;
  std::optional<std::string> bytes = ReadFileBounded(path, kMaxBytes, &error_number);
  if (!bytes) {
    if (error_number == EFBIG) return Fail("file too large: " + path.string());
    if (error_number == EINVAL || error_number == ENOENT || error_number == ENOTDIR)
      return Fail("no file: " + path.string());
    return Fail("cannot read: " + path.string());
  }
  return LoadText(*bytes);
}

bool XmlDocument::LoadText(std::string_view bytes) {
  doc_->reset();
  error_.clear();
  if (bytes.empty()) return Fail("empty document");
  // Checked here as well, since text can come straight from a caller; exactly kMaxBytes is still
  // accepted.
  if (bytes.size() > kMaxBytes) return Fail("document too large");

  // Must outlive the parse, because bytes is pointed at it after a conversion.
  std::string converted;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  // Comes before the declaration is looked up, as "<?xml" in two-byte characters would not match
  // the 8-bit search.
  if (LooksLikeUtf16OrWider(bytes)) {
    encoding = pugi::encoding_auto;  // the parser converts UTF-16 and UTF-32
  } else {
    const std::string declared = DeclaredXmlEncoding(bytes);
    if (OneOf(kCp949Names, declared)) {
      // The converted text still declares the Korean encoding; the explicit encoding_utf8 passed
      // below keeps the parser from going by it.
      converted = text::Cp949ToUtf8(bytes);
      bytes = converted;
    } else if (OneOf(kLatin1Names, declared)) {
      encoding = pugi::encoding_latin1;
    } else if (OneOf(kUtf8Names, declared)) {
      // pugixml does not validate UTF-8 itself, so malformed sequences have to be stopped here.
      if (!text::IsValidUtf8(bytes)) return Fail("invalid UTF-8 in document");
    } else {
      return Fail("unsupported encoding: " + declared);
    }
  }

  // Default options: no DOCTYPE node (the declaration is skipped), predefined
  // entities and character references only.
  pugi::xml_parse_result result;
  try {
    result = doc_->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, encoding);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
  if (!result) {
    // The offset counts in the text the parser worked on, so after a conversion it can differ from
    // the position in the original bytes.
    return Fail(text::Format("%s at offset %lld", result.description(),
                             static_cast<long long>(result.offset)));
  }
  // pugixml accepts several top-level elements, so "<a/><b/>" parses and is turned down only by
  // this count.
  int roots = 0;
  for (pugi::xml_node c : doc_->children()) {
    if (c.type() == pugi::node_element) ++roots;
  }
  if (roots != 1) return Fail("a document needs exactly one root element");
  return true;
}

bool XmlDocument::LoadUrl(const std::string& url) {
  uint32_t status = 0;
  std::string body;
  // Assigned on each call, so a transfer that succeeds clears the number of an earlier failure.
  transfer_error_ = FetchUrl(url, &status, &body);
  if (transfer_error_) return Fail(text::Format("transfer failed with %u", transfer_error_));
  if (status < 200 || status > 299) return Fail(text::Format("HTTP status %u", status));
  return LoadText(body);
}

// A 0 means that the transfer worked, not that the status was good: a 404 with its page also
// returns 0. After a failed read, body may hold the part received so far.
uint32_t FetchUrl(const std::string& url, uint32_t* status, std::string* body, uint64_t max_bytes) {
  namespace http = velor::platform::http;
  body->clear();
  *status = 0;
  const std::optional<http::UrlParts> parts = http::CrackUrl(url);
  if (!parts) return http::ERROR_INTERNET_INVALID_URL;
  http::Session session("Velor");
  uint32_t err = 0;
  std::unique_ptr<http::Connection> conn = session.Connect(parts->host, parts->port, parts->secure, &err);
  // A null connection without an error number must not return 0, which callers take for success.
  if (!conn) return err ? err : http::ERROR_INTERNET_INTERNAL_ERROR;
  std::unique_ptr<http::Request> req = conn->OpenRequest("GET", parts->object_path, &err);
  if (!req) return err ? err : http::ERROR_INTERNET_INTERNAL_ERROR;
  if ((err = req->Send())) return err;
  if ((err = req->QueryStatusCode(status))) return err;
  char buf[16384];
  for (;;) {
    size_t got = 0;
    if ((err = req->Read(buf, sizeof buf, &got))) return err;
    if (got == 0) break;
    // Tested before the append, so body never grows past max_bytes.
    if (body->size() + got > max_bytes) return http::ERROR_INTERNET_CONNECTION_ABORTED;
    body->append(buf, got);
  }
  // A body shorter than its announced length is a broken transfer.
  return req->Truncated() ? http::ERROR_INTERNET_CONNECTION_ABORTED : 0;
}

XmlElement XmlDocument::Root() const { return XmlElement(doc_->document_element().internal_object()); }

std::vector<XmlElement> XmlDocument::SelectNodes(std::string_view xpath) const {
  // The context is the document node above the root, so a relative path begins with the root
  // element's name.
  return XmlElement(doc_->internal_object()).SelectNodes(xpath);
}

// Handles into the previous tree are invalid after this; the declaration settings are kept.
XmlElement XmlDocument::CreateRoot(std::string_view name) {
  doc_->reset();
  error_.clear();
  return XmlElement(doc_->append_child(std::string(name).c_str()).internal_object());
}

void XmlDocument::SetDeclaration(std::string_view version, std::string_view encoding,
                                 std::string_view standalone) {
  decl_version_ = version;
  // Changes only the name written in the declaration; ToText produces UTF-8 whatever it says.
  decl_encoding_ = encoding;
  decl_standalone_ = standalone;
}

std::string XmlDocument::ToText(std::string_view indent) const {
  StringWriter w;
  w.out = "<?xml version=\"" + decl_version_ + "\" encoding=\"" + decl_encoding_ + "\"";
  if (!decl_standalone_.empty()) w.out += " standalone=\"" + decl_standalone_ + "\"";
  w.out += "?>\n";
  // The declaration is already in w.out, so pugixml is told not to add its own.
  doc_->save(w, std::string(indent).c_str(), pugi::format_indent | pugi::format_no_declaration,
             pugi::encoding_utf8);
  // A member of a local is not moved implicitly on return; without the move the whole text would
  // be copied.
  return std::move(w.out);
}

bool XmlDocument::SaveFile(const std::filesystem::path& path, std::string_view indent,
                           unsigned mode) const {
  return WriteFileAtomic(path, ToText(indent), mode);
}

}  // namespace velor::platform
