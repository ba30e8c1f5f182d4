// The application logic's part in the node network: it opens the network
// and the external API at start, binds and opens them as the options say on
// the tick, reports the network's state, adds manual nodes through the
// prompter, and closes everything at shutdown.

#include "logic/logic_fixture.h"
#include "net_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/discovery.h"
#include "tethra/ui/contextmenus.h"
#include "vekt/weft/weftapi.h"

namespace net_test {
namespace {

class LogicNetTest : public logic_test::LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    network_set_address_provider(one_address, const_cast<char*>("127.0.0.2"));
    port = free_port("127.0.0.2");
    tethra::options_t& o = options();
    o.networkPort = port;
    string_assign_cstr(&o.networkDiscoveryMode, "Manual");  // no datagram from these tests
    string_assign_cstr(&o.apiServerEndpoint, endpoint_of("127.0.0.1", free_port("127.0.0.1")).c_str());
    string_assign_cstr(&o.apiPublisherEndpoint, endpoint_of("127.0.0.1", free_port("127.0.0.1")).c_str());
  }
  void TearDown() override {
    LogicTest::TearDown();
    network_set_address_provider(nullptr, nullptr);
  }
  void changeOptions() {
    changecounter_touch(&options().changes);
    tick();
  }
  int port = 0;
};

TEST_F(LogicNetTest, TheOptionsBindTheNetworkAndOpenTheApiAndShutdownClosesBoth) {
  options().enableNetwork = true;
  options().enableAPI = true;
  startLogic();
  EXPECT_NE(logic->discovery(), nullptr);
  ASSERT_NE(network_context(), nullptr);
  tick();
  EXPECT_EQ(network_state(), 1);
  EXPECT_TRUE(api_is_open());
  int before = heard.network;
  options().enableNetwork = false;
  changeOptions();
  EXPECT_EQ(network_state(), 0);
  tick();
  EXPECT_GT(heard.network, before);  // the state changed: the node table hears of it
  options().enableNetwork = true;
  changeOptions();
  EXPECT_EQ(network_state(), 1);

  stopLogic();
  EXPECT_EQ(network_state(), 0);
  EXPECT_EQ(network_context(), nullptr);
  EXPECT_FALSE(api_is_open());
}

TEST_F(LogicNetTest, AddNodeAsksForAnAddressAndConnectsIt) {
  options().enableNetwork = true;
  startLogic();
  tick();
  tethra::Actions actions(nullptr);
  prompter.answerText("127.0.0.3");
  // Through the node table's menu, as the user adds one.
  tethra::NodeMenu menu(&actions, nullptr);
  QAction* add = nullptr;
  for (QAction* a : menu.actions())
    if (a->text() == "Add Node ...") add = a;
  ASSERT_NE(add, nullptr);
  add->trigger();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(prompter.prompts[0].text.title.toStdString(), "Add Node");
  EXPECT_EQ(prompter.prompts[0].text.label.toStdString(), "Specify IP address of node:");
  EXPECT_TRUE(prompter.prompts[0].text.initial.isEmpty());
  stringid_t id = id_of("127.0.0.3");
  weftnode_t* added = weft_node_find(id);
  stringid_release(&id);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->is_manual);
  tick();
  EXPECT_EQ(added->state, WEFT_NODE_Pending);
  EXPECT_EQ(text_of(added->endpoint), endpoint_of("127.0.0.3", port));

  int64_t count = weft_node_count();
  prompter.answerText("127.0.0.4", false);  // cancelled
  actions.nodeAdd();
  prompter.answerText("not an address");
  actions.nodeAdd();
  EXPECT_EQ(weft_node_count(), count);
}

}  // namespace
}  // namespace net_test
