/*
 * Turns an XML layout into a tree of controls bound to a paint manager. CreateFromText parses the
 * text, applies the Window element's attributes to the manager, registers its Font and Default
 * children, and builds the first other element as the root; Create only reads the file from the
 * manager's resource package first. BuildControl and BuildChildren recurse through the elements.
 * Each control is made by the kit or else by the callback, bound to the manager, given its tag's
 * default attribute list and then the node's own attributes, and filled with children when it
 * answers the "Container" interface. The root comes back unattached; AttachDialog takes it over.
 */
#include "uikit/dialog_builder.h"

#include <pugixml.hpp>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "uikit/button.h"
#include "uikit/containers.h"
#include "uikit/label.h"
#include "uikit/paint_manager.h"
#include "uikit/progress.h"
#include "uikit/rich_edit.h"

namespace uikit {

namespace sh = kx_common::string_helper;

namespace {

// A null pointer becomes an empty wide string, so values can go straight to the parsers without
// checks.
std::wstring W(const char* utf8) { return sh::utf8_to_wide(utf8 ? utf8 : ""); }

// Attributes are matched by exact name and unknown names fall through. For "defaultfontcolor" the
// colour is set only when ParseColor succeeds, so a malformed value keeps the manager's current
// colour.
void ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* manager) {
  for (const pugi::xml_attribute& a : window.attributes()) {
    const std::string name = a.name();
    const std::wstring value = W(a.value());
    if (name == "size") {
      Size s;
      ParseSize(value, s);
      manager->SetInitSize(s);
    } else if (name == "caption") {
      Rect r;
      ParseRect(value, r);
      manager->SetCaptionRect(r);
    } else if (name == "mininfo") {
      Size s;
      ParseSize(value, s);
      manager->SetMinInfo(s);
    } else if (name == "bktrans") {
      manager->SetLayered(ParseBool(value));
    } else if (name == "defaultfontcolor") {
      Color c = 0;
      if (ParseColor(value, c)) manager->SetDefaultTextColor(c);
    }
  }
}

// A missing size gives 12. Without an id the font is not registered but can still become the
// default, so <Font name="x" size="14" default="true"/> only changes the default font.
void AddFont(const pugi::xml_node& node, CPaintManagerUI* manager) {
  FontSpec font;
  font.face = W(node.attribute("name").value());
  font.size = node.attribute("size").as_int(12);
  font.bold = ParseBool(W(node.attribute("bold").value()));
  font.underline = ParseBool(W(node.attribute("underline").value()));
  font.italic = ParseBool(W(node.attribute("italic").value()));
  const pugi::xml_attribute id = node.attribute("id");
  if (id) manager->AddFont(id.as_int(), font);
  if (ParseBool(W(node.attribute("default").value()))) {
    manager->SetDefaultFont(font.face, font.size, font.bold, font.underline, font.italic);
  }
}

// Declared ahead because BuildChildren and BuildControl call each other.
CControlUI* BuildControl(const pugi::xml_node& node, CPaintManagerUI* manager,
                         IDialogBuilderCallback* callback, CControlUI* parent);

void BuildChildren(const pugi::xml_node& node, CContainerUI* container, CPaintManagerUI* manager,
                   IDialogBuilderCallback* callback) {
  for (const pugi::xml_node& child : node.children()) {
    // Text and comment nodes are skipped; only elements can become controls.
    if (child.type() != pugi::node_element) continue;
    // A child that cannot be built comes back null and is not added; its later siblings are still
    // built.
    if (CControlUI* c = BuildControl(child, manager, callback, container)) container->Add(c);
  }
}

// The kit is asked before the callback, so a callback cannot replace a tag the kit already knows.
CControlUI* BuildControl(const pugi::xml_node& node, CPaintManagerUI* manager,
                         IDialogBuilderCallback* callback, CControlUI* parent) {
  const std::wstring tag = W(node.name());
  CControlUI* control = CDialogBuilder::CreateKitControl(tag);
  if (!control && callback) control = callback->CreateControl(tag);
  if (!control) {
    LOG_WARN("layout tag %s is unknown; skipped", node.name());
    return nullptr;
  }
  // The manager first: attributes may need fonts and default styles.
  control->SetManager(manager, parent);
  // Defaults are applied before the node's own attributes, so an attribute written on the element
  // overrides the same name in the Default list for its tag.
  const std::wstring defaults = manager->GetDefaultAttributeList(tag);
  if (!defaults.empty()) control->ApplyAttributeList(defaults);
  for (const pugi::xml_attribute& a : node.attributes()) control->SetAttribute(W(a.name()), W(a.value()));

  // Child elements are built only under controls that answer the "Container" interface; under any
  // other control they are ignored.
  if (auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"))) {
    BuildChildren(node, container, manager, callback);
  }
  return control;
}

}  // namespace

// Matching is exact and case-sensitive. Each call allocates a new control that the caller owns.
CControlUI* CDialogBuilder::CreateKitControl(const std::wstring& tag) {
  if (tag == L"Control") return new CControlUI();
  if (tag == L"Container") return new CContainerUI();
  if (tag == L"VerticalLayout") return new CVerticalLayoutUI();
  if (tag == L"HorizontalLayout") return new CHorizontalLayoutUI();
  if (tag == L"TabLayout") return new CTabLayoutUI();
  if (tag == L"Label") return new CLabelUI();
  if (tag == L"Text") return new CTextUI();
  if (tag == L"Button") return new CButtonUI();
  if (tag == L"Progress") return new CProgressUI();
  if (tag == L"RichEdit") return new CRichEditUI();
  return nullptr;
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, CPaintManagerUI* manager,
                                           IDialogBuilderCallback* callback) {
  pugi::xml_document doc;
  // The size is passed, so the text needs no terminator and may contain any bytes pugixml accepts.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    LOG_ERROR("layout is not XML: %s at offset %d", parsed.description(), static_cast<int>(parsed.offset));
    return nullptr;
  }
  // Only the first top-level "Window" element is read; other top-level elements are ignored.
  const pugi::xml_node window = doc.child("Window");
  if (!window) {
    LOG_ERROR("layout has no Window element");
    return nullptr;
  }
  ApplyWindowAttributes(window, manager);
  CControlUI* root = nullptr;
  // Font and Default children only configure the manager, Image and Style are skipped, and the
  // first other element that builds becomes the root. Because root stays null when BuildControl
  // fails, an unknown first tag lets the next element be tried, while elements after a built root
  // are ignored.
  for (const pugi::xml_node& child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name == "Font") {
      AddFont(child, manager);
    } else if (name == "Default") {
      manager->AddDefaultAttributeList(W(child.attribute("name").value()), W(child.attribute("value").value()));
    } else if (name == "Image" || name == "Style") {
      // Images are loaded when first drawn; nothing to declare.
    } else if (!root) {
      root = BuildControl(child, manager, callback, nullptr);
    }
  }
  if (!root) LOG_ERROR("layout has no control");
  return root;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xml_file, CPaintManagerUI* manager,
                                   IDialogBuilderCallback* callback) {
  // Both the manager and its package are needed because the layout is read from the package.
  if (!manager || !manager->GetResourcePackage()) {
    LOG_ERROR("no resource package to read %s from", sh::wide_to_utf8(xml_file).c_str());
    return nullptr;
  }
  const auto xml = manager->GetResourcePackage()->Read(xml_file);
  // An empty read returns null here with no log line of its own.
  if (!xml) return nullptr;
  return CreateFromText(*xml, manager, callback);
}

}  // namespace uikit
