"""The stand-in package as a build without the filling-mode constants."""
from MetaTrader5 import *  # noqa: F401,F403

del ORDER_FILLING_FOK, ORDER_FILLING_IOC, ORDER_FILLING_RETURN  # noqa: F821
