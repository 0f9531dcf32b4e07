// Copies between the wire messages and the action record, field by name.
// Request texts become present values, also when empty; the request's `data`
// has no column and is dropped. Absent values read back as empty texts.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include <cstddef>
#include <vector>

#include "api/proto/action.pb.h"
#include "model/actionmodel_gen.h"

namespace model {

Action ActionFromRequest(const action::AddActionLogRequest& req);
Action ActionFromRequest(const action::UpdateActionLogRequest& req);

// Fills the twelve fields of `out`; its `data` stays as it is.
void ToActionModel(const Action& a, action::ActionModel* out);
// The bytes `a` takes, converted by ToActionModel, as one entry of a repeated
// ActionModel field of an answer.
std::size_t EncodedEntrySize(const Action& a);

// One message per record, same order, appended to `out`.
void ToActionModels(const std::vector<Action>& records,
                    google::protobuf::RepeatedPtrField<action::ActionModel>* out);

}  // namespace model
