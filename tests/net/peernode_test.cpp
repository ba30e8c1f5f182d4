// Node records and connections over real sockets, against peers that send
// what a hostile or broken node would: the drain, removal, masters, the
// bounds of the node table and what the log blames.

#include <dirent.h>
#include <sys/resource.h>

#include "peer_fixture.h"
#include "tethra/ui/nodeweftmodel.h"
#include "vekt/weft/weftaction.h"

namespace net_test {
namespace {

// A drain whose frame budget ends right after a message's identity frame
// still reads that message's data: no message is lost at the budget.
TEST_F(PeerTest, TheReceiveBudgetKeepsEachMessageWhole) {
  bind();
  network_set_receive_budget(3, 0);  // one message and a half
  Peer* other = peer(3);
  for (int i = 0; i < 4; ++i) {
    std::string key = "whole|" + std::to_string(i);
    other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
    });
  }
  EXPECT_TRUE(settle([&] {
    for (int i = 0; i < 4; ++i)
      if (!camera("whole|" + std::to_string(i))) return false;
    return true;
  })) << log.get();
}

}  // namespace
}  // namespace net_test
