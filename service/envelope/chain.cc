/*
 * Runs calls through a list of links by index. Chain copies its links into a State that the bound
 * UnaryNext or StreamNext shares; each step calls the link at its index and hands it a successor
 * with the index one higher, until the handler's turn comes. The State is const once bound, so
 * links added to the Chain later do not reach chains already bound.
 */
#include "service/envelope/chain.h"

namespace envelope {

struct UnaryNext::State {
  std::vector<std::shared_ptr<UnaryLink>> links;
  UnaryServerInfo info;
  UnaryHandler final;
  // Per index into links, and one for the handler alone.
  std::vector<bool> may_block;
  std::vector<bool> hands_off;
};

namespace {

// Whether running links[from...] and then `final` may wait on the calling thread.
bool RestMayBlock(const std::vector<std::shared_ptr<UnaryLink>>& links, size_t from,
                  bool final_may_block) {
  for (size_t i = from; i < links.size(); ++i) {
    // Asked before HandsOff because a link that hands off may still wait before it does so.
    if (links[i]->MayBlock()) return true;
    if (links[i]->HandsOff()) return false;
  }
  return final_may_block;
}

}  // namespace

struct StreamNext::State {
  std::vector<std::shared_ptr<StreamLink>> links;
  StreamServerInfo info;
  StreamHandler final;
};

void UnaryNext::operator()(const common::Context& ctx, const MessagePtr& req,
                           UnaryDone done) const {
  if (index_ >= state_->links.size()) {
    // Runs the handler on the current thread; if it throws, `done` is not called.
    done(state_->final(ctx, req));
    return;
  }
  state_->links[index_]->Intercept(ctx, req, state_->info, UnaryNext(state_, index_ + 1),
                                   std::move(done));
}

bool UnaryNext::MayBlock() const { return state_->may_block[index_]; }
bool UnaryNext::HandsOff() const { return state_->hands_off[index_]; }

common::Error StreamNext::operator()(ServerStream& stream) const {
  if (index_ >= state_->links.size()) return state_->final(stream);
  return state_->links[index_]->Intercept(stream, state_->info, StreamNext(state_, index_ + 1));
}

void Chain::AddUnary(std::shared_ptr<UnaryLink> link) { unary_.push_back(std::move(link)); }
void Chain::AddStream(std::shared_ptr<StreamLink> link) { stream_.push_back(std::move(link)); }

bool Chain::UnaryMayBlock(bool handler_may_block) const {
  return RestMayBlock(unary_, 0, handler_may_block);
}

UnaryNext Chain::BindUnary(UnaryServerInfo info, UnaryHandler final, bool final_may_block) const {
  const size_t n = unary_.size();
  std::vector<bool> may_block(n + 1), hands_off(n + 1, false);
  // Goes from the handler (index n) back to 0, as hands_off[i] needs the entries after it. With a
  // non-blocking link, then one that hands off, then a blocking handler, may_block is {false,
  // false, true} and hands_off is {true, true, false}.
  for (size_t i = n + 1; i-- > 0;) {
    may_block[i] = RestMayBlock(unary_, i, final_may_block);
    if (i < n) hands_off[i] = hands_off[i + 1] || (unary_[i]->HandsOff() && may_block[i + 1]);
  }
  // Filled by position: swapping the two vector<bool> arguments would still compile.
  auto state = std::make_shared<UnaryNext::State>(UnaryNext::State{
      unary_, std::move(info), std::move(final), std::move(may_block), std::move(hands_off)});
  return UnaryNext(std::move(state), 0);
}

StreamNext Chain::BindStream(StreamServerInfo info, StreamHandler final) const {
  auto state = std::make_shared<StreamNext::State>(
      StreamNext::State{stream_, std::move(info), std::move(final)});
  return StreamNext(std::move(state), 0);
}

}  // namespace envelope
