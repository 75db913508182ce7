-- Request traces for the development tools.
create sequence if not exists debug.view_id_seq;

create table if not exists debug.t_log (
    id       bigint generated always as identity primary key,
    view_id  bigint not null,
    log_time timestamptz not null,
    message  text,
    elapsed  double precision,
    page_num integer,
    session  text
);
create index if not exists t_log_view on debug.t_log (view_id);

create or replace procedure debug.write(p_view_id bigint, p_time timestamptz, p_message text,
                                        p_elapsed double precision, p_page_num integer, p_session text)
language sql as $$
    insert into debug.t_log (view_id, log_time, message, elapsed, page_num, session)
    values (p_view_id, p_time, p_message, p_elapsed, p_page_num, p_session)
$$;
