-- Sessions and their values.
create table if not exists app.t_sessions (
    id              bigint generated always as identity primary key,
    cookie_value    text not null unique,
    idle_timeout_on timestamptz,
    life_timeout_on timestamptz not null,
    user_name       text,
    salt            bytea not null,
    auth_type       text not null,
    is_dev          boolean not null default false
);
create index if not exists t_sessions_user on app.t_sessions (user_name);

create table if not exists app.t_session_values (
    id_session bigint not null references app.t_sessions (id) on delete cascade,
    item_name  text,
    item_value text,
    id_item    uuid
);
create index if not exists t_session_values_session on app.t_session_values (id_session);

-- A new session: a cookie value and a checksum key of 256 random bits each.
-- The idle deadline follows IDLE_TIMEOUT (30 minutes without it); a session lives 12 hours.
create or replace function app.f_create_session(p_user_name text, p_auth_type text) returns text
language plpgsql as $$
declare
    l_cookie text := encode(gen_random_bytes(32), 'hex');
    l_idle   interval := coalesce(
        (select nullif(trim(s.value), '')::interval from app.t_settings s where s.key = 'IDLE_TIMEOUT'),
        interval '30 minutes');
begin
    insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, salt, auth_type)
    values (l_cookie, now() + l_idle, now() + interval '12 hours', p_user_name, gen_random_bytes(32), p_auth_type);
    return l_cookie;
end;
$$;

-- Replaces the named values of a session with the given ones. A value belongs to the
-- page item of its name (preferring the item of the session's current page), so that
-- page state can be cleared page by page. Rows without a name (region state) stay.
create or replace procedure app.p_set_session_items(p_items hstore, p_id_session bigint)
language plpgsql as $$
begin
    delete from app.t_session_values v where v.id_session = p_id_session and v.item_name is not null;
    insert into app.t_session_values (id_session, item_name, item_value, id_item)
    select p_id_session, e.key, e.value,
           (select i.id
              from item.t_page_items i
             where i.name = e.key
             order by (i.id_page::text = p_items -> 'PAGE_ID') desc nulls last
             limit 1)
      from each(p_items) e;
end;
$$;

create or replace procedure app.p_delete_session(p_id_session bigint)
language sql as $$
    delete from app.t_sessions s where s.id = p_id_session
$$;

-- Purges sessions past either deadline.
create or replace procedure app.job_delete_sessions()
language sql as $$
    delete from app.t_sessions s
     where s.life_timeout_on < now()
        or s.idle_timeout_on is null
        or s.idle_timeout_on < now()
$$;
