// XML documents: load, query with XPath, build and save. Stands in for the
// DOM documents of the Windows XML services, over pugixml.
//
// Loading takes the bytes as they came (file, text or URL). A UTF-16 body
// (BOM or "<" in two bytes) is converted by the parser; an 8-bit body that
// declares EUC-KR or CP949 is converted from CP949 to UTF-8 first; an 8-bit
// body that declares nothing or UTF-8 must be valid UTF-8. Everything in memory
// is UTF-8 afterwards.
//
// Safety: a document type declaration is skipped, never processed; no entity
// is expanded but the five predefined ones and character references; nothing
// outside the given bytes is ever read. A failed load leaves the document
// empty and tells why in LastError(). Nothing here throws.
//
// Building: CreateRoot, then AppendChild and SetAttribute on the elements;
// SaveFile writes the declaration and one element per line, indented by depth,
// through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace velor::platform {

struct XmlAttribute {
  std::string name;
  std::string value;
};

// A handle to an element of a document; valid while its document lives and
// is not reloaded. A default handle is empty (false) and every call on it
// returns an empty answer.
class XmlElement {
 public:
  XmlElement() = default;
  explicit operator bool() const { return node_ != nullptr; }

  std::string Name() const;
  // The attribute map: every attribute with its value, in document order.
  std::vector<XmlAttribute> Attributes() const;
  // The value of the first attribute of that exact name.
  std::optional<std::string> Attribute(std::string_view name) const;
  // The text of the element and all its descendants, in document order, with
  // blanks at both ends removed (the DOM's text of an element).
  std::string Text() const;
  // Elements an XPath expression selects, relative to this element, in
  // document order. Only elements are returned; a bad expression gives none.
  std::vector<XmlElement> SelectNodes(std::string_view xpath) const;
  std::vector<XmlElement> Children() const;  // child elements

  XmlElement AppendChild(std::string_view name);
  // Sets the value of the attribute, appending it when it is not there yet.
  void SetAttribute(std::string_view name, std::string_view value);
  void SetText(std::string_view text);

 private:
  friend class XmlDocument;
  explicit XmlElement(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class XmlDocument {
 public:
  // Largest body the loaders accept.
  static constexpr uint64_t kMaxBytes = 64ull << 20;

  XmlDocument();
  ~XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Each replaces what the document held; false when the bytes are not a
  // well-formed document (the document is then empty).
  bool LoadFile(const std::filesystem::path& path);
  bool LoadText(std::string_view bytes);
  // GET through the HTTP layer (redirects followed); an answer whose status
  // is not 2xx fails the load, whatever its body.
  bool LoadUrl(const std::string& url);
  const std::string& LastError() const { return error_; }
  // The WinINet error number of the last LoadUrl whose transfer failed (no
  // answer at all: time-out, refused, reset), 0 when an answer arrived.
  uint32_t TransferError() const { return transfer_error_; }

  XmlElement Root() const;  // the document element; empty when none
  std::vector<XmlElement> SelectNodes(std::string_view xpath) const;

  // Empties the document and gives it a root element of that name.
  XmlElement CreateRoot(std::string_view name);
  // The declaration written before the root: <?xml version=.. encoding=..
  // [standalone=..]?>. Without a call, version "1.0" and encoding "UTF-8".
  void SetDeclaration(std::string_view version, std::string_view encoding,
                      std::string_view standalone = {});
  // The document as UTF-8 text with its declaration, one element per line.
  std::string ToText(std::string_view indent = "\t") const;
  // Writes ToText() to path through a temporary file and a rename; false (and
  // the old file kept) when that fails.
  bool SaveFile(const std::filesystem::path& path, std::string_view indent = "\t",
                unsigned mode = 0644) const;

 private:
  bool Fail(std::string why);
  std::unique_ptr<pugi::xml_document> doc_;
  std::string error_;
  uint32_t transfer_error_ = 0;
  std::string decl_version_ = "1.0";
  std::string decl_encoding_ = "UTF-8";
  std::string decl_standalone_;
};

// GET of a whole body through the HTTP layer: 0 with the final status and
// the body bytes as they arrived, or the WinINet error number (a body cut
// short of its announced length or longer than max_bytes fails as a
// connection abort).
uint32_t FetchUrl(const std::string& url, uint32_t* status, std::string* body,
                  uint64_t max_bytes = XmlDocument::kMaxBytes);

// The encoding an XML body declares in its declaration, lower-cased; empty
// when it has no declaration or names none. Only the first bytes are read.
std::string DeclaredXmlEncoding(std::string_view bytes);

}  // namespace velor::platform
