@-- monthly report of open orders
/* filters: region, status /* nested :NOT_A_REF */ owner */
with recent as (
  select o.id, o."Customer:Name", o.note || E'\'s :not' as note, o.amount::numeric(12,2)
  from orders o where o.created > :P1_FROM and o.created <= :P1_TO and o.status = any(string_to_array(:P1_STATUS, ':'))
)
select r.*, $fmt$ :ignored $x$ text $fmt$ as tpl, 'it''s :literal' as lit
from recent r where r.region = :P1_REGION and r.owner = :APP_USER -- :COMMENTED
and r.amount between :P1_MIN and :P1_MAX order by r.id