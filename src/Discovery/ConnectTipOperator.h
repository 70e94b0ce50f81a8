#pragma once

// The connecting tip's Cancel for its opener; YES for a connection by address, NO by PIN.
class ConnectTipOperator
{
public:
    virtual ~ConnectTipOperator() = default;
    virtual void showDev_cancelButtonClickOperator(bool /*byAddress*/) {}
    virtual void searchDev_cancelButtonClickOperator(bool /*byAddress*/) {}
};
