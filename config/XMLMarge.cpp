/*
 * Merges one pugixml element tree into another by element name. MergeNode first copies attributes,
 * then copies text if the source holds only text (as IsTextElement decides). It then recurses into
 * each child element, pairing it with the target's first child of the same name.
 */
#include "config/XMLMarge.h"

namespace tarnix {

bool IsTextElement(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return false;
  bool hasText = false;
  for (pugi::xml_node child : node.children()) {
    // One child element is enough to return false, even with text beside it; an element holding
    // only comments also returns false.
    if (child.type() == pugi::node_element) return false;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) hasText = true;
  }
  return hasText;
}

void MergeNode(pugi::xml_node source, pugi::xml_node target, bool overwrite, bool addMissing) {
  if (!source || !target) return;
  const bool sourceIsText = IsTextElement(source);
  if (overwrite && sourceIsText) target.text().set(source.text().get());

  for (pugi::xml_attribute attribute : source.attributes()) {
    pugi::xml_attribute existing = target.attribute(attribute.name());
    if (existing) {
      if (overwrite) existing.set_value(attribute.value());
    } else if (addMissing) {
      target.append_copy(attribute);
    }
  }
  // A text element has no child elements, so there is nothing left to merge.
  if (sourceIsText) return;

  bool add = addMissing;
  for (pugi::xml_node child : source.children()) {
    if (child.type() != pugi::node_element) continue;
    pugi::xml_node existing = target.child(child.name());
    if (!existing) {
      // The freshly appended element is empty, so merging with overwrite and addMissing both true
      // makes it a full copy of child, including its attributes, text and descendants.
      MergeNode(child, target.append_child(child.name()), true, true);
      // From here on, every later sibling that already exists in target is merged with addMissing
      // true, whatever the caller passed.
      add = true;
    } else {
      MergeNode(child, existing, overwrite, add);
    }
  }
}

}  // namespace tarnix
