"""The stand-in package without a constant the copier cannot do without."""
from MetaTrader5 import *  # noqa: F401,F403

del TRADE_ACTION_DEAL  # noqa: F821
