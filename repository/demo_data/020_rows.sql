-- A few hundred people, generated the same way on every load so that the tests and the
-- README can name them.
insert into departments (id, name, location) values
    (1, 'Engineering', 'Berlin'),
    (2, 'Finance', 'Vienna'),
    (3, 'Human Resources', 'Berlin'),
    (4, 'Legal', 'Zurich'),
    (5, 'Marketing', 'Amsterdam'),
    (6, 'Operations', 'Prague'),
    (7, 'Sales', 'Amsterdam'),
    (8, 'Support', 'Lisbon');

insert into employees (id, first_name, last_name, email, phone, department_id, manager_id, job_title, hire_date, salary)
select g.i,
       f.names[1 + (g.i * 7) % 30],
       l.names[1 + (g.i * 11) % 30],
       lower(f.names[1 + (g.i * 7) % 30] || '.' || l.names[1 + (g.i * 11) % 30]) || g.i || '@example.com',
       '+49 30 ' || lpad(((g.i * 7919) % 1000000)::text, 6, '0'),
       case when g.i <= 8 then g.i else 1 + g.i % 8 end,
       case when g.i <= 8 then null else 1 + g.i % 8 end,
       case when g.i <= 8 then 'Head of department' else t.titles[1 + (g.i * 3) % 8] end,
       date '2012-01-02' + (g.i * 13) % 4300,
       40000 + (g.i * 373) % 60000
  from generate_series(1, 320) as g(i),
       (select array['Anna', 'Ben', 'Clara', 'David', 'Eva', 'Felix', 'Greta', 'Hugo', 'Ida', 'Jonas',
                     'Karla', 'Leon', 'Mia', 'Noah', 'Olga', 'Paul', 'Quinn', 'Rosa', 'Simon', 'Tara',
                     'Udo', 'Vera', 'Willi', 'Xenia', 'Yusuf', 'Zoe', 'Amir', 'Bea', 'Carl', 'Dora'] as names) f,
       (select array['Adler', 'Bauer', 'Conti', 'Dietz', 'Engel', 'Fischer', 'Graf', 'Hahn', 'Iversen', 'Jansen',
                     'Keller', 'Lang', 'Moser', 'Novak', 'Otto', 'Peters', 'Quast', 'Richter', 'Sommer', 'Thiel',
                     'Ullrich', 'Vogel', 'Weber', 'Xaver', 'Young', 'Zeller', 'Brandt', 'Costa', 'Dahl', 'Ernst'] as names) l,
       (select array['Engineer', 'Analyst', 'Accountant', 'Recruiter', 'Counsel', 'Designer', 'Coordinator',
                     'Account manager'] as titles) t;
select setval(pg_get_serial_sequence('employees', 'id'), (select max(id) from employees));

insert into staff_users (login, pass_hash, full_name, role) values
    ('demo', crypt('demo', gen_salt('bf', 8)), 'Demo Administrator', 'admin'),
    ('viewer', crypt('viewer', gen_salt('bf', 8)), 'Demo Viewer', 'viewer');

insert into employee_documents (employee_id, file_name, mime_type, content, uploaded_by) values
    (1, 'welcome.txt', 'text/plain', convert_to('Welcome to the staff directory.' || chr(10), 'UTF8'), 'demo');
