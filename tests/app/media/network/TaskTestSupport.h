// What the tests of the network task's commands share: a reply as hex text
// ("-" when empty, as netplay prints it) and a worker held busy by a Task that waits until the
// test opens the gate, so that a browser stays loading.
#pragma once

#include <future>
#include <string>

#include "app/media/network/Task.h"
#include "common/ipc/RpcBuffer.h"
#include "tools/netplay/NetworkTaskHarness.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace test {

inline std::string hexOf(const qrn::common::ipc::RpcBuffer& reply)
{
    return NetworkTaskHarness::hexOf(reply);
}

class WorkerGate {
public:
    ~WorkerGate() { open(); }

    // Posts the Task that keeps the worker until open().
    bool hold(NetworkTaskHarness& harness)
    {
        std::shared_future<void> gate = m_Gate.get_future().share();
        return harness.runOnTask(
            [gate](TaskContext&, NetworkTask& task) { task.postNewTask(new GateTask(gate)); });
    }
    void open()
    {
        if (!m_Opened) {
            m_Opened = true;
            m_Gate.set_value();
        }
    }

private:
    class GateTask : public Task {
    public:
        explicit GateTask(std::shared_future<void> gate) : m_Gate(std::move(gate)) {}
        void start(TaskContext&) override {}
        void work(TaskContext&) override { m_Gate.wait(); }
        void finish(TaskContext&) override {}

    private:
        std::shared_future<void> m_Gate;
    };

    std::promise<void> m_Gate;
    bool m_Opened = false;
};

}}}}}
