#pragma once

// What the cast panel hands back to the session screen: every button that acts on the session.
class CastOperator
{
public:
    virtual ~CastOperator() = default;
    virtual void cast_disConnectOperator() = 0;
    virtual void cast_pauseCastOperator() = 0;
    virtual void cast_stopCastOperator() = 0;
    virtual void cast_fullScreenOperator() = 0;
    virtual void cast_fileShareOperator() = 0;
};
