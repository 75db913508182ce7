@select x::text, ':P1_A' as y -- :P1_B
from t