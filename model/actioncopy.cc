/*
 * Copies fields between the action messages and Action, and works out how many bytes a record will
 * take once encoded. Both request types pass through one template, so the incoming field list
 * exists once. ToActionModel is the outgoing direction, and EncodedEntrySize counts the same
 * twelve fields, so a field added to one must be added to the other or the size stops matching the
 * message.
 */
#include "model/actioncopy.h"

namespace model {

namespace {

// The flag is true even for an empty text, which keeps "" apart from the absent NullString{}.
NullString Present(const std::string& s) { return NullString{s, true}; }

// The action field set is the same in both requests.
template <typename Request>
Action FromRequest(const Request& r) {
  Action a;
  a.Id = r.id();
  a.SubjectId = r.subjectid();
  a.SubjectName = Present(r.subjectname());
  a.SubjectDescription = Present(r.subjectdescription());
  a.SubjectType = Present(r.subjecttype());
  a.Ip = Present(r.ip());
  a.SubjectAction = Present(r.subjectaction());
  a.ObjectId = r.objectid();
  a.ObjectName = Present(r.objectname());
  a.ObjectDescription = Present(r.objectdescription());
  a.RequestUrl = Present(r.requesturl());
  a.ExecuteDate = Present(r.executedate());
  return a;
}

}  // namespace

Action ActionFromRequest(const action::AddActionLogRequest& req) { return FromRequest(req); }
Action ActionFromRequest(const action::UpdateActionLogRequest& req) { return FromRequest(req); }

void ToActionModel(const Action& a, action::ActionModel* out) {
  out->set_id(a.Id);
  out->set_subjectid(a.SubjectId);
  out->set_subjectname(a.SubjectName.String);
  out->set_subjectdescription(a.SubjectDescription.String);
  out->set_subjecttype(a.SubjectType.String);
  out->set_ip(a.Ip.String);
  out->set_subjectaction(a.SubjectAction.String);
  out->set_objectid(a.ObjectId);
  out->set_objectname(a.ObjectName.String);
  out->set_objectdescription(a.ObjectDescription.String);
  out->set_requesturl(a.RequestUrl.String);
  out->set_executedate(a.ExecuteDate.String);
}

namespace {

// Seven bits go into each byte and zero still takes one: 127 gives 1, 128 and 300 give 2, 16384
// gives 3.
std::size_t VarintSize(std::size_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

// A text field of a message: its tag (one byte for field numbers below 16),
// its length and its bytes; nothing when it is empty.
std::size_t TextFieldSize(const std::string& text) {
  // For 300 bytes of text this is 1 + 2 + 300 = 303.
  return text.empty() ? 0 : 1 + VarintSize(text.size()) + text.size();
}

}  // namespace

std::size_t EncodedEntrySize(const Action& a) {
  const std::size_t body =
      TextFieldSize(a.Id) + TextFieldSize(a.SubjectId) + TextFieldSize(a.SubjectName.String) +
      TextFieldSize(a.SubjectDescription.String) + TextFieldSize(a.SubjectType.String) +
      TextFieldSize(a.Ip.String) + TextFieldSize(a.SubjectAction.String) +
      TextFieldSize(a.ObjectId) + TextFieldSize(a.ObjectName.String) +
      TextFieldSize(a.ObjectDescription.String) + TextFieldSize(a.RequestUrl.String) +
      TextFieldSize(a.ExecuteDate.String);
  // The entry is itself a tagged, length-prefixed field, so an empty record still takes 2 bytes.
  // The single tag byte holds for a repeated field numbered below 16.
  return 1 + VarintSize(body) + body;
}

void ToActionModels(const std::vector<Action>& records,
                    google::protobuf::RepeatedPtrField<action::ActionModel>* out) {
  // Entries already in `out` are counted too, because the records are appended after them.
  out->Reserve(out->size() + static_cast<int>(records.size()));
  for (const Action& a : records) ToActionModel(a, out->Add());
}

}  // namespace model
