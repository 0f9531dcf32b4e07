// Test-only action store: records what it is asked and answers what the test
// set up.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "model/actionmodel_gen.h"

namespace logic::testing {

// Stands in for the database model: Insert, Update and GetActionsByIp count the call under one
// mutex, then return the preset error if there is one, or else keep the row or hand back the
// preset answer. The remaining operations fail at once through Unexpected, so a call the test did
// not plan for shows up as an error. The presets and records are public members read and set
// without the lock, so a test fills them before the calls start and looks at them once the calls
// have ended.
class FakeStore : public model::ActionModel {
 public:
  common::Error insert_err, update_err, by_ip_err;
  std::vector<model::Action> by_ip;  // answer of GetActionsByIp

  std::vector<model::Action> inserted, updated;
  std::vector<std::string> asked_ips;
  // Unexpected calls count as well, so 0 means that no operation of the store ran.
  int calls = 0;

  common::Error Delete(const common::Context&, const std::string&) override { return Unexpected(); }
  common::Result<model::Action> FindOne(const common::Context&, const std::string&) override {
    return Unexpected();
  }
  common::Result<model::Action> FindOneById(const common::Context&, const std::string&) override {
    return Unexpected();
  }
  common::Result<std::vector<model::Action>> GetActions(const common::Context&,
                                                        const model::Action&) override {
    return Unexpected();
  }
  common::Result<std::vector<model::Action>> GetActionsByIp(const common::Context&,
                                                            const std::string& ip) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    // Noted before the error check, so a failing lookup is recorded too, unlike a failing Insert
    // or Update.
    asked_ips.push_back(ip);
    if (by_ip_err) return by_ip_err;
    return by_ip;
  }
  common::Result<model::ExecResult> Insert(const common::Context&,
                                           const model::Action& a) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    if (insert_err) return insert_err;
    inserted.push_back(a);
    return model::ExecResult{0, 1};
  }
  common::Error Update(const common::Context&, const model::Action& a) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    if (update_err) return update_err;
    updated.push_back(a);
    return {};
  }

 private:
  common::Error Unexpected() {
    ++calls;
    return common::Error::New("unexpected store call");
  }
  std::mutex mu_;
};

}  // namespace logic::testing
