/*
 * Turns a selection of inventory keys into the enabled state of the menu commands.
 * compute_menu_permissions loads the row of each key, facts_of_row reduces the row, the clipboard
 * and the current restrictions to a line_facts, and permissions_of_lines runs those facts through
 * the rule table. The rules see nothing but the facts, so a new condition needs a field in
 * line_facts, filled in facts_of_row, before a rule can test it.
 */
#include "inventory/menu_permissions.h"

#include "foundation/bytes.h"
#include "inventory/inventory_tree.h"
#include "inventory/worn_objects.h"

namespace tavrin {

namespace {

constexpr uint32_t locked_flags = (1u << 0) | (1u << 30);

using rule = bool (*)(const line_facts&);

// Allowing and forbidding are separate tests because a line may do neither and so leave the
// decision to the other lines. With a wearable shape and a script selected, the shape allows
// command_wear and the script has no say, so the command is enabled.
struct permission_rule {
  inventory_command command;
  rule allows;
  rule forbids;
  bool once;  // a second line allowing it forbids it
};

// A folder matches no type here, whatever its type byte holds.
bool is(const line_facts& l, uint8_t type) { return !l.folder && l.type == type; }
bool worn_appearance(const line_facts& l) {
  return l.worn && (is(l, item_texture) || is(l, item_object) || is(l, item_shape));
}
// A line inside the library passes the allow test of the three new commands, which looks at
// is_trash only, so this test is what disables them there.
bool new_forbidden(const line_facts& l) { return l.is_trash || l.inside_library || l.inside_trash; }
bool never(const line_facts&) { return false; }

constexpr permission_rule rules[] = {
    {command_cut, [](const line_facts& l) { return l.user_item && !l.temporary; },
     [](const line_facts& l) { return !l.user_item || l.temporary; }, false},
    {command_copy, [](const line_facts& l) { return !l.folder && !l.temporary; },
     [](const line_facts& l) { return l.folder || l.temporary; }, false},
    {command_paste, [](const line_facts& l) { return l.clipboard_has_keys; },
     [](const line_facts& l) { return l.in_clipboard; }, true},
    {command_rename, [](const line_facts& l) { return l.user_item && !l.temporary; },
     [](const line_facts& l) { return !l.user_item || l.temporary; }, true},
    {command_new_animation, [](const line_facts& l) { return !l.is_trash; }, new_forbidden, false},
    {command_new_script, [](const line_facts& l) { return !l.is_trash; }, new_forbidden, false},
    {command_new_folder, [](const line_facts& l) { return !l.is_trash; }, new_forbidden, false},
    {command_delete, [](const line_facts& l) { return l.user_item && !worn_appearance(l); },
     [](const line_facts& l) { return !l.user_item || worn_appearance(l) || l.inside_library || l.inside_trash; },
     false},
    {command_properties, [](const line_facts& l) { return l.user_item && !l.temporary && !l.locked; },
     [](const line_facts& l) { return !l.user_item || l.temporary || l.locked; }, true},
    {command_wear,
     [](const line_facts& l) {
       if (!l.user_item || l.temporary || l.worn) return false;
       if (is(l, item_texture)) return l.texture_wearable && !l.texture_wearing_blocked;
       return is(l, item_shape) || is(l, item_object);
     },
     never, false},
    {command_unwear,
     [](const line_facts& l) {
       if (!l.user_item || !l.worn) return false;
       if (is(l, item_texture)) return !l.texture_wearing_blocked;
       // The lock holds only in this direction: command_wear does not test it, so a locked object
       // can be put on but not taken off.
       if (is(l, item_object)) return !l.locked;
       return is(l, item_shape);
     },
     never, false},
    {command_edit,
     [](const line_facts& l) { return (is(l, item_animation) && !l.animation_editor_open) || is(l, item_script); },
     [](const line_facts& l) { return !is(l, item_animation) && !is(l, item_script); }, true},
    {command_purge_trash, [](const line_facts& l) { return l.is_trash; },
     [](const line_facts& l) { return !l.is_trash; }, false},
};

}  // namespace

line_facts facts_of_row(const item_row& row, const std::vector<int64_t>& clipboard, bool animation_editor_open) {
  const int64_t key = item_key(row);
  line_facts l;
  l.user_item = key >= first_user_key;
  l.temporary = row[item_field::temporary] != 0;
  l.folder = is_folder(row);
  l.type = row[item_field::type];
  l.worn = row[item_field::wear_data] != 0;
  l.locked = (get_u32le(&row[item_field::attachment_data]) & locked_flags) != 0;
  l.texture_wearable = row[item_field::wear_data + 1] != 0;
  l.is_trash = key == trash_folder;
  l.inside_library = is_inside(key, library_folder);
  l.inside_trash = is_inside(key, trash_folder);
  l.clipboard_has_keys = !clipboard.empty();
  // Testing for rows below a held key, too, keeps a folder from being pasted into its own
  // contents.
  for (int64_t held : clipboard)
    if (is_inside(key, held)) l.in_clipboard = true;
  l.texture_wearing_blocked = (worn_restrictions.load() & restriction_texture_wearing) != 0;
  l.animation_editor_open = animation_editor_open;
  return l;
}

menu_permissions permissions_of_lines(const std::vector<line_facts>& lines) {
  menu_permissions allowed{}, forbidden{};
  for (const line_facts& line : lines) {
    for (const permission_rule& r : rules) {
      // The once test must run before the next statement sets allowed, or the first allowing line
      // would forbid itself. With two lines that can be renamed, the first sets allowed and the
      // second then sets forbidden, so command_rename ends disabled.
      if (r.forbids(line) || (r.once && allowed[r.command])) forbidden[r.command] = true;
      if (r.allows(line)) allowed[r.command] = true;
    }
  }
  menu_permissions enabled{};
  // An empty selection leaves all entries false, as does a command without a rule, such as
  // command_unused.
  for (size_t c = 0; c < enabled.size(); ++c) enabled[c] = allowed[c] && !forbidden[c];
  return enabled;
}

menu_permissions compute_menu_permissions(const std::vector<int64_t>& selected_keys,
                                          const std::vector<int64_t>& clipboard, bool animation_editor_open) {
  std::vector<line_facts> lines;
  for (int64_t key : selected_keys)
    lines.push_back(facts_of_row(require_item(key, "compute_menu_permissions"), clipboard, animation_editor_open));
  return permissions_of_lines(lines);
}

}  // namespace tavrin
