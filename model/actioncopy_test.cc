/*
 * Checks the copies between requests, Action and ActionModel, and the size computed for an encoded
 * entry. FillRequest and Expected describe the same record from both sides, so a change to one
 * needs the same change in the other. Encoded messages are compared as bytes, which covers every
 * field at once.
 */
#include "model/actioncopy.h"

#include <gtest/gtest.h>

namespace model {
namespace {

// A template, so that both request types get the same values. Each field has a different text, so
// two swapped fields in a copy would show.
template <typename Request>
void FillRequest(Request* r) {
  r->set_id("i");
  r->set_subjectid("s");
  r->set_subjectname("sn");
  r->set_subjectdescription("sd");
  r->set_subjecttype("st");
  r->set_ip("1.2.3.4");
  r->set_subjectaction("sa");
  r->set_objectid("o");
  r->set_objectname("on");
  r->set_objectdescription("od");
  r->set_requesturl("/u");
  r->set_executedate("2024-01-02 03:04:05");
  r->set_data("{\"never\":\"stored\"}");
}

Action Expected() {
  return Action{
      "i",          "s", {"sn", true}, {"sd", true}, {"st", true}, {"1.2.3.4", true},
      {"sa", true}, "o", {"on", true}, {"od", true}, {"/u", true}, {"2024-01-02 03:04:05", true}};
}

TEST(ActionCopyTest, RequestsBecomePresentValues) {
  action::AddActionLogRequest add;
  FillRequest(&add);
  EXPECT_EQ(ActionFromRequest(add), Expected());
  action::UpdateActionLogRequest update;
  FillRequest(&update);
  EXPECT_EQ(ActionFromRequest(update), Expected());
}

// An untouched request must still give present values, so whole NullStrings are compared, flag
// included.
TEST(ActionCopyTest, EmptyRequestGivesPresentEmptyValues) {
  Action a = ActionFromRequest(action::AddActionLogRequest());
  EXPECT_EQ(a.Id, "");
  EXPECT_EQ(a.SubjectId, "");
  EXPECT_EQ(a.ObjectId, "");
  for (const NullString* v :
       {&a.SubjectName, &a.SubjectDescription, &a.SubjectType, &a.Ip, &a.SubjectAction,
        &a.ObjectName, &a.ObjectDescription, &a.RequestUrl, &a.ExecuteDate}) {
    EXPECT_EQ(*v, (NullString{"", true}));
  }
}

TEST(ActionCopyTest, RecordToMessage) {
  action::ActionModel m;
  ToActionModel(Expected(), &m);
  action::AddActionLogRequest filled;
  FillRequest(&filled);
  // ToActionModel never sets `data`, so it has to be cleared here for the bytes to agree.
  filled.clear_data();
  // The two messages share their field numbers and names.
  EXPECT_EQ(m.SerializeAsString(), filled.SerializeAsString());

  // Absent and present-empty values give the same message.
  Action absent = Expected(), empty = Expected();
  // Only the presence flag differs between the two records, and the message has no place for it.
  absent.ObjectName = NullString{};
  empty.ObjectName = NullString{"", true};
  action::ActionModel ma, me;
  ToActionModel(absent, &ma);
  ToActionModel(empty, &me);
  EXPECT_EQ(ma.objectname(), "");
  EXPECT_EQ(ma.SerializeAsString(), me.SerializeAsString());
  EXPECT_EQ(ma.data(), "");
}

TEST(ActionCopyTest, ListKeepsOrder) {
  std::vector<Action> records(3);
  records[0].Id = "a";
  records[1].Id = "b";
  records[2].Id = "c";
  google::protobuf::RepeatedPtrField<action::ActionModel> out;
  ToActionModels(records, &out);
  ASSERT_EQ(out.size(), 3);
  EXPECT_EQ(out[0].id(), "a");
  EXPECT_EQ(out[2].id(), "c");
}

TEST(ActionCopyTest, EncodedEntrySizeIsWhatTheAnswerTakes) {
  Action empty, full = Expected(), long_text = Expected();
  long_text.RequestUrl = NullString{std::string(300, 'u'), true};  // two-byte lengths
  // 20000 is above 16383, so this length takes three bytes, and so does that of the whole entry.
  long_text.SubjectDescription = NullString{std::string(20000, 'd'), true};
  for (const Action* a : {&empty, &full, &long_text}) {
    action::GetActionLogByIpResponse resp;
    ToActionModel(*a, resp.add_data());
    // The answer holds nothing but this entry, so its size is the entry's tag, length and body.
    EXPECT_EQ(EncodedEntrySize(*a), resp.ByteSizeLong());
  }
}

}  // namespace
}  // namespace model
